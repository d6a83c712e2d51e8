#include "sdk/base64.hpp"

#include <algorithm>
#include <array>
#include <cstddef>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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

#if defined(__x86_64__)
// Thirty-two characters at a time into 24 bytes, for processors with AVX2 (checked at run time:
// the build targets plain x86-64). Each character is classed by its high and low half: a class
// table per half holds one bit per range of the alphabet the half can fall in, so a character is
// in the alphabet exactly when its two entries share a bit; "=" is in none of them, as in the
// tables above. The same high half then picks the offset from the character to its value, with
// "/" told apart from "+" by a compare. Each block is written as 32 bytes, of which the last 8
// are overwritten by the next block or the scalar loop, so `out` needs 8 bytes of room past the
// 24 it is given. False for a character outside the alphabet.
__attribute__((target("avx2"))) bool decode_blocks(const unsigned char* in, std::size_t blocks,
                                                   std::uint8_t* out) {
  const __m256i low_class =
      _mm256_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A, 0x1B,
                       0x1B, 0x1B, 0x1A, 0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11,
                       0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A);
  const __m256i high_class =
      _mm256_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10,
                       0x10, 0x10, 0x10, 0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10,
                       0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
  // By high half: "+" 19, digits 4, "A"-"Z" -65, "a"-"z" -71; "/" (high half 2, less one) 16.
  const __m256i offset = _mm256_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0,
                                          0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  const __m256i slash = _mm256_set1_epi8('/');
  // Four 6-bit values to one 24-bit group per 32-bit lane, then its three bytes high first.
  const __m256i pair_weights = _mm256_set1_epi32(0x01400140);
  const __m256i group_weights = _mm256_set1_epi32(0x00011000);
  const __m256i group_bytes =
      _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2, 1, 0, 6, 5, 4, 10,
                       9, 8, 14, 13, 12, -1, -1, -1, -1);
  const __m256i packed_lanes = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7);
  for (std::size_t block = 0; block < blocks; ++block, in += 32, out += 24) {
    const __m256i text = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
    const __m256i high = _mm256_and_si256(_mm256_srli_epi32(text, 4), nibble);
    const __m256i low = _mm256_and_si256(text, nibble);
    if (!_mm256_testz_si256(_mm256_shuffle_epi8(low_class, low),
                            _mm256_shuffle_epi8(high_class, high))) {
      return false;
    }
    const __m256i shift =
        _mm256_shuffle_epi8(offset, _mm256_add_epi8(_mm256_cmpeq_epi8(text, slash), high));
    const __m256i values = _mm256_add_epi8(text, shift);
    const __m256i groups =
        _mm256_madd_epi16(_mm256_maddubs_epi16(values, pair_weights), group_weights);
    const __m256i bytes =
        _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(groups, group_bytes), packed_lanes);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), bytes);
  }
  return true;
}
#endif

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
  std::size_t i = 0;
#if defined(__x86_64__)
  // Whole blocks before the padding, each with room for its 32-byte write.
  if (bytes.size() >= 32 && __builtin_cpu_supports("avx2")) {
    const std::size_t blocks = std::min(whole / 32, (bytes.size() - 32) / 24 + 1);
    if (!decode_blocks(in, blocks, out)) return false;
    i = blocks * 32;
    out += blocks * 24;
  }
#endif
  // Four characters at a time: one test per group instead of one per character.
  for (; i < whole; i += 4, out += 3) {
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
