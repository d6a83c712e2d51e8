#include "sdk/base58.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "support/base58_reference.hpp"

namespace sdk::base58 {
namespace {

TEST(Base58Test, DataOfAnyLengthRoundTripsAgainstThePlainCodec) {
  std::mt19937_64 random(7);
  for (std::size_t length = 0; length <= 160; ++length) {
    for (int n = 0; n < 4; ++n) {
      std::vector<std::uint8_t> bytes(length);
      for (std::uint8_t& byte : bytes)
        byte = static_cast<std::uint8_t>(random());
      for (std::size_t i = 0; i < length && i < static_cast<std::size_t>(n); ++i)
        bytes[i] = 0;

      const std::string text = base58_reference::encode(bytes);
      ASSERT_EQ(encode(bytes), text) << length;
      ASSERT_EQ(decode(text), bytes) << text;
    }
  }
}

TEST(Base58Test, DecodesEdgeTexts) {
  EXPECT_EQ(decode(""), std::vector<std::uint8_t>());
  EXPECT_EQ(decode("111"), std::vector<std::uint8_t>(3, 0));
  EXPECT_EQ(decode("1112"), (std::vector<std::uint8_t>{0, 0, 0, 1}));
  EXPECT_EQ(decode("z"), std::vector<std::uint8_t>{57});
  EXPECT_EQ(decode("5Q"), std::vector<std::uint8_t>{255});
  EXPECT_EQ(encode(std::vector<std::uint8_t>{}), "");
  for (const char* text : {"0", "abcO", "I", "l", "1 2", "\xC3\xA9", "2\n"}) {
    EXPECT_EQ(decode(text), std::nullopt) << text;
  }
}

}  // namespace
}  // namespace sdk::base58
