#include "http/body_buffer.hpp"

#include <algorithm>
#include <utility>

namespace http {

void BodyBuffer::append(std::string_view data) {
  if (full_.empty() && current_.size() + data.size() <= kPieceSize) {
    current_.append(data);
    return;
  }
  while (!data.empty()) {
    // The first piece has grown as a string does; from here on each is made whole at once.
    if (current_.capacity() < kPieceSize) current_.reserve(kPieceSize);
    const std::size_t taken = std::min(kPieceSize - current_.size(), data.size());
    current_.append(data.substr(0, taken));
    data.remove_prefix(taken);
    if (current_.size() == kPieceSize) full_.push_back(std::exchange(current_, std::string()));
  }
}

std::string BodyBuffer::take() {
  if (full_.empty()) return std::exchange(current_, std::string());
  std::string body;
  body.reserve(size() + kSpare);
  for (std::string& piece : full_) {
    body.append(piece);
    std::string().swap(piece);
  }
  full_.clear();
  body.append(current_);
  current_ = std::string();
  return body;
}

}  // namespace http
