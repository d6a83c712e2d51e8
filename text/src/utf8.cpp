#include "text/utf8.hpp"

#include <cstdint>

namespace text {
namespace {

// How far the sequence at the start of `text` is well-formed: `valid` bytes of the `needed`
// its lead byte announces (needed is 0 for a byte that leads nothing).
struct Prefix {
  std::size_t valid = 0;
  std::size_t needed = 0;
};

Prefix well_formed_prefix(std::string_view text) {
  if (text.empty()) return {};
  const auto lead = static_cast<std::uint8_t>(text[0]);
  if (lead < 0x80) return {.valid = 1, .needed = 1};
  // The range of the first continuation byte narrows for some lead bytes (table 3-7); every
  // later one is 0x80 to 0xBF.
  std::size_t needed = 0;
  std::uint8_t low = 0x80;
  std::uint8_t high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    needed = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    needed = 3;
    if (lead == 0xE0) low = 0xA0;   // overlong below U+0800
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    needed = 4;
    if (lead == 0xF0) low = 0x90;   // overlong below U+10000
    if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
  } else {
    return {};
  }
  std::size_t valid = 1;
  while (valid < needed && valid < text.size()) {
    const auto next = static_cast<std::uint8_t>(text[valid]);
    if (next < low || next > high) break;
    low = 0x80;
    high = 0xBF;
    ++valid;
  }
  return {.valid = valid, .needed = needed};
}

}  // namespace

std::size_t utf8_scalar_length(std::string_view text) {
  const Prefix prefix = well_formed_prefix(text);
  return prefix.needed != 0 && prefix.valid == prefix.needed ? prefix.valid : 0;
}

std::size_t utf8_ill_formed_length(std::string_view text) {
  if (text.empty()) return 0;
  const Prefix prefix = well_formed_prefix(text);
  if (prefix.needed != 0 && prefix.valid == prefix.needed) return 0;
  return prefix.valid == 0 ? 1 : prefix.valid;
}

char32_t utf8_scalar_value(std::string_view text) {
  const std::size_t length = utf8_scalar_length(text);
  if (length == 0) return U'\uFFFD';
  // The bits of the lead byte below its length marker, then six from each continuation byte.
  constexpr std::uint8_t kLeadBits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  char32_t value = static_cast<std::uint8_t>(text[0]) & kLeadBits[length];
  for (std::size_t i = 1; i < length; ++i) {
    value = (value << 6) | (static_cast<std::uint8_t>(text[i]) & 0x3F);
  }
  return value;
}

}  // namespace text
