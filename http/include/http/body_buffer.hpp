#pragma once

// A response body as it arrives. While small it is one string, grown as strings grow. Past
// kPieceSize it is kept in pieces of that size, joined once the body is complete, each piece freed
// as soon as it is copied: a string grown by doubling holds the old and the new copy at once while
// it grows, up to twice the body for that moment, and for a reply of hundreds of megabytes that
// moment is the peak of the whole process. Joined, a body costs at most one piece more than itself.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace http {

class BodyBuffer {
 public:
  // Above the allocator's largest threshold for serving a block from its own mapping (32 MiB):
  // every piece is such a block, and a freed one goes back to the system at once.
  static constexpr std::size_t kPieceSize = std::size_t{64} << 20;
  // Room left after a joined body, so that a parser that reads a little past the end (simdjson
  // reads up to 64 bytes past) need not grow it: growing would copy it whole.
  static constexpr std::size_t kSpare = 64;

  void append(std::string_view data);
  // The whole body; the buffer is empty afterwards.
  [[nodiscard]] std::string take();
  [[nodiscard]] std::size_t size() const { return full_.size() * kPieceSize + current_.size(); }

 private:
  std::string current_;
  std::vector<std::string> full_;  // pieces of exactly kPieceSize bytes, in order
};

}  // namespace http
