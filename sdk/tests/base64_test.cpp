#include "sdk/base64.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sdk::base64 {
namespace {

std::vector<std::uint8_t> bytes_of(std::string_view text) {
  return {text.begin(), text.end()};
}

TEST(Base64Test, EncodesWithCanonicalPadding) {
  const std::vector<std::pair<std::string_view, std::string_view>> cases = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, text] : cases) {
    EXPECT_EQ(encode(bytes_of(plain)), text);
    EXPECT_EQ(decode(text), bytes_of(plain)) << text;
  }
  EXPECT_EQ(encode(std::vector<std::uint8_t>{0xFB, 0xFF}), "+/8=");
}

TEST(Base64Test, RandomDataRoundTrips) {
  std::mt19937 random(3);
  for (std::size_t length = 0; length < 200; ++length) {
    std::vector<std::uint8_t> bytes(length);
    for (std::uint8_t& byte : bytes)
      byte = static_cast<std::uint8_t>(random());
    ASSERT_EQ(decode(encode(bytes)), bytes) << length;
  }
}

// Long texts are decoded 32 characters at a time where the processor allows: every byte value
// at every place of a text long enough for several such blocks, and of the groups after them,
// is taken exactly when it is in the alphabet, and then decodes to its own value.
TEST(Base64Test, EveryCharacterAtEveryPlaceOfALongText) {
  std::mt19937 random(5);
  std::vector<std::uint8_t> bytes(75);
  for (std::uint8_t& byte : bytes)
    byte = static_cast<std::uint8_t>(random());
  const std::string original = encode(bytes);
  constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t place = 0; place < original.size(); ++place) {
    for (int value = 0; value < 256; ++value) {
      std::string text = original;
      text[place] = static_cast<char>(value);
      const auto decoded = decode(text);
      if (kAlphabet.find(static_cast<char>(value)) == std::string_view::npos) {
        ASSERT_EQ(decoded, std::nullopt) << place << " " << value;
      } else {
        ASSERT_TRUE(decoded.has_value()) << place << " " << value;
        ASSERT_EQ(encode(*decoded), text) << place << " " << value;
      }
    }
  }
}

TEST(Base64Test, RefusesEveryTextThatIsNotCanonical) {
  const std::vector<std::string_view> refused = {
      "AQ",        // padding left out
      "AQ=",       // padding cut short
      "A===",      // one character cannot hold a byte
      "====",      //
      "AR==",      // spare bits set after one byte
      "AQJ=",      // spare bits set after two bytes
      "=AQ=",      // padding before the data
      "AQ==AQ==",  // padding inside the text
      "AQ==\n",    // whitespace
      " AQ=",      //
      "AQ-_",      // the URL-safe alphabet
      "AQ\xC3\xA9",
  };
  for (const std::string_view text : refused) {
    EXPECT_EQ(decode(text), std::nullopt) << text;
  }
}

}  // namespace
}  // namespace sdk::base64
