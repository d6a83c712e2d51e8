#include "sdk/base64.hpp"

#include <array>
#include <cstddef>

namespace sdk::base64 {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t kInvalid = 0xFF;

constexpr std::array<std::uint8_t, 256> kValueOf = [] {
  std::array<std::uint8_t, 256> table{};
  table.fill(kInvalid);
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
  }
  return table;
}();

// A character's value already shifted to its place in a group of four, or kInvalidGroup.
constexpr std::uint32_t kInvalidGroup = 1u << 24;
constexpr std::array<std::array<std::uint32_t, 256>, 4> kGroupPart = [] {
  std::array<std::array<std::uint32_t, 256>, 4> parts{};
  for (std::size_t place = 0; place < 4; ++place) {
    for (std::size_t c = 0; c < 256; ++c) {
      parts[place][c] =
          kValueOf[c] == kInvalid ? kInvalidGroup : std::uint32_t{kValueOf[c]} << (6 * (3 - place));
    }
  }
  return parts;
}();

}  // namespace

std::string encode(std::span<const std::uint8_t> bytes) {
  std::string text;
  text.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t group =
        (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    text += kAlphabet[group >> 18];
    text += kAlphabet[(group >> 12) & 0x3F];
    text += kAlphabet[(group >> 6) & 0x3F];
    text += kAlphabet[group & 0x3F];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    const std::uint32_t group =
        (std::uint32_t{bytes[i]} << 16) | (rest == 2 ? std::uint32_t{bytes[i + 1]} << 8 : 0);
    text += kAlphabet[group >> 18];
    text += kAlphabet[(group >> 12) & 0x3F];
    text += rest == 2 ? kAlphabet[(group >> 6) & 0x3F] : '=';
    text += '=';
  }
  return text;
}

bool decode_into(std::string_view text, std::vector<std::uint8_t>& bytes) {
  if (text.size() % 4 != 0) return false;
  std::size_t padding = 0;
  if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  const std::size_t digits = text.size() - padding;
  bytes.resize(text.size() / 4 * 3 - padding);

  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  std::uint8_t* out = bytes.data();
  const std::size_t whole = digits / 4 * 4;
  // Four characters at a time: one test per group instead of one per character.
  for (std::size_t i = 0; i < whole; i += 4, out += 3) {
    const std::uint32_t group = kGroupPart[0][in[i]] | kGroupPart[1][in[i + 1]] |
                                kGroupPart[2][in[i + 2]] | kGroupPart[3][in[i + 3]];
    if (group & kInvalidGroup) return false;  // "=" before the end included
    out[0] = static_cast<std::uint8_t>(group >> 16);
    out[1] = static_cast<std::uint8_t>(group >> 8);
    out[2] = static_cast<std::uint8_t>(group);
  }
  if (padding == 0) return true;
  std::uint32_t group = 0;
  for (std::size_t i = whole; i < digits; ++i) {
    const std::uint8_t value = kValueOf[in[i]];
    if (value == kInvalid) return false;
    group = (group << 6) | value;
  }
  // Two characters carry one byte and four spare bits, three carry two bytes and two spare bits;
  // spare bits that are set would make a second text for the same bytes.
  if (padding == 2) {
    if ((group & 0xF) != 0) return false;
    out[0] = static_cast<std::uint8_t>(group >> 4);
  } else {
    if ((group & 0x3) != 0) return false;
    out[0] = static_cast<std::uint8_t>(group >> 10);
    out[1] = static_cast<std::uint8_t>(group >> 2);
  }
  return true;
}

std::optional<std::vector<std::uint8_t>> decode(std::string_view text) {
  std::vector<std::uint8_t> bytes;
  if (!decode_into(text, bytes)) return std::nullopt;
  return bytes;
}

}  // namespace sdk::base64
