#include "http/body_buffer.hpp"

#include <gtest/gtest.h>

#include <string>

namespace http {
namespace {

// A text of `size` bytes in which every position is told apart from its neighbours.
std::string numbered(std::size_t size) {
  std::string text(size, '\0');
  for (std::size_t i = 0; i < size; ++i)
    text[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return text;
}

// However the body arrives, in pieces of the buffer's own or across their borders, it is taken
// whole and in order; a body past one piece leaves room for a parser's read past its end.
TEST(BodyBufferTest, GivesBackTheBodyInOrderWithRoomAfterALargeOne) {
  constexpr std::size_t kPiece = BodyBuffer::kPieceSize;
  const std::string large = numbered(2 * kPiece + 1000);
  struct Case {
    std::size_t size;
    std::size_t chunk;
  };
  for (const Case& c : {Case{0, 1}, Case{5000, 333}, Case{kPiece, 1 << 20},
                        Case{2 * kPiece + 1000, 16384}, Case{2 * kPiece + 1000, kPiece + 7}}) {
    SCOPED_TRACE(std::to_string(c.size) + " in chunks of " + std::to_string(c.chunk));
    const std::string_view body = std::string_view(large).substr(0, c.size);
    BodyBuffer buffer;
    for (std::size_t at = 0; at < body.size(); at += c.chunk)
      buffer.append(body.substr(at, c.chunk));
    EXPECT_EQ(buffer.size(), body.size());
    const std::string taken = buffer.take();
    EXPECT_TRUE(taken == body);
    if (c.size > kPiece) EXPECT_GE(taken.capacity(), taken.size() + BodyBuffer::kSpare);
    EXPECT_EQ(buffer.size(), 0u);
    EXPECT_EQ(buffer.take(), "");
  }
}

}  // namespace
}  // namespace http
