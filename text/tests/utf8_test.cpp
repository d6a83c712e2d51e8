#include "text/utf8.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace text {
namespace {

// `code_point` packed into `bytes` bytes by the bit layout of UTF-8 alone, with none of its
// rules: so it also writes overlong forms, surrogates and values above U+10FFFF.
std::string pack(std::uint32_t code_point, std::size_t bytes) {
  if (bytes == 1) return std::string(1, static_cast<char>(code_point));
  constexpr unsigned char kLead[] = {0, 0, 0xC0, 0xE0, 0xF0};
  std::string out(bytes, '\0');
  for (std::size_t i = bytes - 1; i > 0; --i) {
    out[i] = static_cast<char>(0x80 | (code_point & 0x3F));
    code_point >>= 6;
  }
  out[0] = static_cast<char>(kLead[bytes] | code_point);
  return out;
}

std::size_t shortest_length(std::uint32_t code_point) {
  return code_point < 0x80 ? 1 : code_point < 0x800 ? 2 : code_point < 0x10000 ? 3 : 4;
}

TEST(Utf8ScalarLength, TakesEveryScalarValueInItsShortestFormAndNothingElse) {
  for (std::uint32_t code_point = 0; code_point <= 0x1FFFFF; ++code_point) {
    const bool scalar = code_point <= 0x10FFFF && (code_point < 0xD800 || code_point > 0xDFFF);
    for (std::size_t bytes = shortest_length(code_point); bytes <= 4; ++bytes) {
      const std::string text = pack(code_point, bytes);
      const bool shortest = bytes == shortest_length(code_point);
      const std::size_t expected = scalar && shortest ? bytes : 0;
      ASSERT_EQ(utf8_scalar_length(text), expected)
          << std::hex << "U+" << code_point << " in " << bytes << " bytes";
      ASSERT_EQ(utf8_scalar_value(text), expected != 0 ? code_point : 0xFFFD)
          << std::hex << "U+" << code_point << " in " << bytes << " bytes";
      // A complete sequence is refused by its lead byte or its first continuation byte, so
      // what is refused is always a subpart of one byte.
      ASSERT_EQ(utf8_ill_formed_length(text), expected != 0 ? 0 : 1)
          << std::hex << "U+" << code_point << " in " << bytes << " bytes";
    }
  }
}

TEST(Utf8ScalarLength, MeasuresTheSequenceAtTheStartOnly) {
  struct Case {
    std::string_view name;
    std::string_view text;
    std::size_t scalar;
    std::size_t ill_formed;
  };
  const Case cases[] = {
      {"empty", "", 0, 0},
      {"ASCII before more", "ab", 1, 0},
      {"two bytes before more", "\xC3\xA9z", 2, 0},
      {"three bytes before a stray byte", "\xE2\x82\xAC\x80", 3, 0},
      {"four bytes before more", "\xF0\x9F\x98\x80!", 4, 0},
      {"stray continuation byte", "\x80z", 0, 1},
      {"lead byte never used", "\xF5\x80\x80\x80", 0, 1},
      {"0xFF", "\xFF", 0, 1},
      {"overlong two bytes", "\xC0\xAF", 0, 1},
      {"overlong three bytes", "\xE0\x80\xAF", 0, 1},
      {"overlong four bytes", "\xF0\x8F\xBF\xBF", 0, 1},
      {"surrogate", "\xED\xA0\x80", 0, 1},
      {"above U+10FFFF", "\xF4\x90\x80\x80", 0, 1},
      {"two-byte lead at the end", "\xC3", 0, 1},
      {"three-byte sequence cut at the end", "\xE2\x82", 0, 2},
      {"four-byte sequence cut at the end", "\xF0\x9F\x98", 0, 3},
      {"three-byte sequence cut by ASCII", "\xE2\x82z", 0, 2},
      {"four-byte sequence cut by a new lead", "\xF0\x9F\xC3\xA9", 0, 2},
      {"lead byte followed by a lead byte", "\xC3\xC3\xA9", 0, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utf8_scalar_length(c.text), c.scalar) << c.name;
    EXPECT_EQ(utf8_ill_formed_length(c.text), c.ill_formed) << c.name;
  }
}

TEST(Utf8ScalarValue, DecodesTheScalarAtTheStartOnly) {
  EXPECT_EQ(utf8_scalar_value("ab"), U'a');
  EXPECT_EQ(utf8_scalar_value("\xC2\x85z"), U'\u0085');
  EXPECT_EQ(utf8_scalar_value("\xE2\x82\xAC\x80"), U'\u20AC');
  EXPECT_EQ(utf8_scalar_value("\xF4\x8F\xBF\xBF"), U'\U0010FFFF');
  EXPECT_EQ(utf8_scalar_value(""), U'\uFFFD');
  EXPECT_EQ(utf8_scalar_value("\xE2\x82z"), U'\uFFFD');
}

}  // namespace
}  // namespace text
