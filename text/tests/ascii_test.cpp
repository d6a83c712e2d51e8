#include "text/ascii.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace text {
namespace {

// Every byte, the upper half too: only the 62 ASCII letters and digits count, whatever the
// locale would say.
TEST(AsciiClassTest, TakesOnlyAsciiLettersAndDigits) {
  constexpr std::string_view kDigits = "0123456789";
  constexpr std::string_view kLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  for (int value = 0; value < 256; ++value) {
    const char c = static_cast<char>(value);
    const bool digit = kDigits.contains(c);
    const bool letter = kLetters.contains(c);
    EXPECT_EQ(is_ascii_digit(c), digit) << value;
    EXPECT_EQ(is_ascii_alpha(c), letter) << value;
    EXPECT_EQ(is_ascii_alphanumeric(c), digit || letter) << value;
  }
}

TEST(AsciiCaseTest, FoldsAsciiLettersOnly) {
  EXPECT_EQ(ascii_lower("Content-Type: TEXT/Plain; \xC3\x89"),
            "content-type: text/plain; \xC3\x89");
  EXPECT_TRUE(equals_ignoring_case("CharSet", "charset"));
  EXPECT_FALSE(equals_ignoring_case("charset", "charse"));
  EXPECT_FALSE(equals_ignoring_case("\xC3\x89", "\xC3\xA9"));
}

TEST(AsciiTrimTest, RemovesTheGivenCharactersAtEachEnd) {
  EXPECT_EQ(trim(" \t a b \t "), "a b");
  EXPECT_EQ(trim(" \t "), "");
  EXPECT_EQ(trim("  a\r\n", kBlanks, " \t\r\n"), "a");
  EXPECT_EQ(trim("  a  ", kBlanks, {}), "a  ");
}

}  // namespace
}  // namespace text
