#include "sdk/base58.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "test_support/base58_reference.hpp"
#include "test_support/keys.hpp"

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

      const std::string text = test_support::base58_reference::encode(bytes);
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

TEST(Base58Test, DecodesKeysOnlyWhenTheyHoldExactlyThirtyTwoBytes) {
  const std::string valid = test_support::key_text(17);
  const std::vector<std::uint8_t> bytes = test_support::base58_reference::decode(valid).value();
  ASSERT_EQ(bytes.size(), 32U);
  std::array<std::uint8_t, 32> key{};
  std::ranges::copy(bytes, key.begin());
  EXPECT_EQ(decode_32(valid), key);
  const std::vector<std::pair<std::string, Decode32Error>> cases = {
      {"", Decode32Error::kTooShort},
      {std::string(31, '1'), Decode32Error::kTooShort},
      {std::string(44, 'z'), Decode32Error::kTooLong},
      {std::string(33, '1'), Decode32Error::kTooLong},
      {valid + "1", Decode32Error::kTooLong},
      {valid + "0", Decode32Error::kInvalidCharacter},
      {"0" + valid.substr(1), Decode32Error::kInvalidCharacter},
  };
  for (const auto& [text, error] : cases) {
    EXPECT_EQ(decode_32(text), std::unexpected(error)) << text;
  }
}

}  // namespace
}  // namespace sdk::base58
