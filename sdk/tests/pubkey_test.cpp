#include "sdk/pubkey.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "deposit_program_ids.hpp"
#include "test_support/base58_reference.hpp"
#include "test_support/keys.hpp"

namespace sdk {
namespace {

Pubkey::Bytes filled(std::uint8_t byte) {
  Pubkey::Bytes bytes{};
  bytes.fill(byte);
  return bytes;
}

TEST(PubkeyTest, ZeroKeyIsThirtyTwoOnes) {
  const std::string ones(32, '1');
  EXPECT_EQ(Pubkey::from_str(ones), Pubkey());
  EXPECT_EQ(Pubkey().to_string(), ones);
  EXPECT_EQ(Pubkey(filled(0)), Pubkey());
}

TEST(PubkeyTest, ParsesAndPrintsKnownKeys) {
  Pubkey::Bytes counting{};
  for (std::size_t i = 0; i < counting.size(); ++i)
    counting[i] = static_cast<std::uint8_t>(i);
  Pubkey::Bytes one{};
  one.back() = 1;
  const std::vector<std::pair<Pubkey::Bytes, std::string_view>> cases = {
      {filled(0xFF), "JEKNVnkbo3jma5nREBBJCDoXFVeKkD56V3xKrvRmWxFG"},
      {counting, "1thX6LZfHDZZKUs92febYZhYRcXddmzfzF2NvTkPNE"},
      {one, "11111111111111111111111111111112"},
  };
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(Pubkey(bytes).to_string(), text);
    EXPECT_EQ(Pubkey::from_str(text), Pubkey(bytes)) << text;
  }
}

TEST(PubkeyTest, RefusesTextsThatAreNotKeys) {
  const std::string valid = test_support::key_text(17);
  ASSERT_TRUE(Pubkey::from_str(valid).has_value());
  const auto with = [&](std::size_t at, std::string_view replacement) {
    return std::string(valid).replace(at, 1, replacement);
  };
  const std::vector<std::pair<std::string, PubkeyParseError>> cases = {
      {"", PubkeyParseError::kWrongLength},
      {"2", PubkeyParseError::kWrongLength},
      {std::string(31, '1'), PubkeyParseError::kWrongLength},
      {std::string(30, '1') + "2", PubkeyParseError::kWrongLength},
      // Longer than 44 bytes is refused before decoding, even in the alphabet, even as "1"s.
      {valid + "1", PubkeyParseError::kWrongLength},
      {std::string(45, '1'), PubkeyParseError::kWrongLength},
      {std::string(100, '!'), PubkeyParseError::kWrongLength},
      // 44 characters whose value needs 33 bytes.
      {std::string(44, 'z'), PubkeyParseError::kInvalidText},
      {"JEKNVnkbo3jma5nREBBJCDoXFVeKkD56V3xKrvRmWxFH", PubkeyParseError::kInvalidText},
      {std::string(33, '1'), PubkeyParseError::kInvalidText},
      {"1" + valid.substr(1), PubkeyParseError::kInvalidText},
      {with(5, "0"), PubkeyParseError::kInvalidText},
      {with(5, "O"), PubkeyParseError::kInvalidText},
      {with(5, "I"), PubkeyParseError::kInvalidText},
      {with(5, "l"), PubkeyParseError::kInvalidText},
      {with(0, " "), PubkeyParseError::kInvalidText},
      {with(43, "\xC3"), PubkeyParseError::kInvalidText},
      {valid.substr(0, 42) + "\xC3\xA9", PubkeyParseError::kInvalidText},
  };
  for (const auto& [text, error] : cases) {
    const auto parsed = Pubkey::from_str(text);
    ASSERT_FALSE(parsed.has_value()) << text;
    EXPECT_EQ(parsed.error(), error) << text;
  }
}

TEST(PubkeyTest, RandomKeysRoundTripAgainstThePlainCodec) {
  std::mt19937_64 random(20240601);
  for (int n = 0; n < 2000; ++n) {
    Pubkey::Bytes bytes{};
    for (std::uint8_t& byte : bytes)
      byte = static_cast<std::uint8_t>(random());
    // Leading zero bytes are where base58 is easiest to get wrong.
    const std::size_t zeros = n % 40 < 33 ? static_cast<std::size_t>(n % 40) : 0;
    for (std::size_t i = 0; i < zeros; ++i)
      bytes[i] = 0;

    const std::string text = test_support::base58_reference::encode(bytes);
    const Pubkey key(bytes);
    ASSERT_EQ(key.to_string(), text);
    ASSERT_EQ(Pubkey::from_str(text), key) << text;
  }
}

TEST(PubkeyTest, DisplayDebugAndStreamFormsAreTheBase58Text) {
  Pubkey::Bytes bytes{};
  bytes[0] = 0;
  bytes[1] = 7;
  bytes[31] = 200;
  const Pubkey key(bytes);
  const std::string text = test_support::base58_reference::encode(bytes);
  EXPECT_EQ(fmt::format("{}", key), text);
  EXPECT_EQ(fmt::format("{:?}", key), text);
  std::ostringstream stream;
  stream << key;
  EXPECT_EQ(stream.str(), text);

  std::array<char, Pubkey::kMaxBase58Length> buffer{};
  ASSERT_EQ(key.write_as_base58(buffer), text.size());
  EXPECT_EQ(std::string_view(buffer.data(), text.size()), text);
  EXPECT_EQ(key.bytes(), bytes);
}

TEST(PubkeyTest, KeysCompareAndHashByTheirBytes) {
  Pubkey::Bytes other = filled(9);
  other[31] = 8;
  EXPECT_EQ(Pubkey(filled(9)), Pubkey(filled(9)));
  EXPECT_NE(Pubkey(filled(9)), Pubkey(other));
  const std::unordered_set<Pubkey> keys = {Pubkey(filled(9)), Pubkey(other), Pubkey(filled(9))};
  EXPECT_EQ(keys.size(), 2U);
}

// The build writes the placeholder deposit program id as text, once; it has to stay the test key
// of its seed, the one kind of key test data is made of.
TEST(PubkeyTest, PlaceholderProgramIdIsTheTestKeyOfItsSeed) {
  EXPECT_EQ(test_support::key_text(deposit_program_ids::kPlaceholderSeed),
            deposit_program_ids::kPlaceholder);
}

}  // namespace
}  // namespace sdk
