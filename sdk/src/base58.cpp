#include "sdk/base58.hpp"

#include <algorithm>
#include <utility>

namespace sdk::base58 {
namespace {

// Both directions work in limbs: five base58 digits make one limb below 58^5 (under 2^30), four
// bytes make one 32-bit limb, and a limb times the other base still fits in 64 bits.
constexpr std::uint64_t kDigitLimb = 58ULL * 58 * 58 * 58 * 58;  // 656356768
constexpr std::size_t kDigitLimbs = 9;                           // 45 digits >= any 32-byte key
constexpr std::size_t kByteLimbs = 8;

constexpr std::uint8_t kInvalid = 0xFF;

constexpr std::array<std::uint8_t, 256> kDigitOf = [] {
  std::array<std::uint8_t, 256> table{};
  table.fill(kInvalid);
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
  }
  return table;
}();

// kByteLimbWeights[i] is 2^(32 * (7 - i)), the weight of 32-bit limb i of a key, written as nine
// base-58^5 limbs, most significant first.
constexpr auto kByteLimbWeights = [] {
  std::array<std::array<std::uint64_t, kDigitLimbs>, kByteLimbs> table{};
  std::array<std::uint64_t, kDigitLimbs> weight{};
  weight.back() = 1;
  for (std::size_t i = kByteLimbs; i-- > 0;) {
    table[i] = weight;
    std::uint64_t carry = 0;
    for (std::size_t j = kDigitLimbs; j-- > 0;) {
      const std::uint64_t x = (weight[j] << 32) + carry;
      weight[j] = x % kDigitLimb;
      carry = x / kDigitLimb;
    }
  }
  return table;
}();

// kDigitLimbWeights[i] is 58^(5 * (8 - i)), the weight of base-58^5 limb i, written as nine
// 32-bit limbs, most significant first.
constexpr auto kDigitLimbWeights = [] {
  std::array<std::array<std::uint64_t, kDigitLimbs>, kDigitLimbs> table{};
  std::array<std::uint64_t, kDigitLimbs> weight{};
  weight.back() = 1;
  for (std::size_t i = kDigitLimbs; i-- > 0;) {
    table[i] = weight;
    std::uint64_t carry = 0;
    for (std::size_t j = kDigitLimbs; j-- > 0;) {
      const std::uint64_t x = weight[j] * kDigitLimb + carry;
      weight[j] = x & 0xFFFFFFFF;
      carry = x >> 32;
    }
  }
  return table;
}();

// Where each row of a weight table starts being non-zero: the smaller weights have fewer limbs,
// and skipping their zero limbs halves the multiplications.
template <typename Table>
constexpr auto first_nonzero(const Table& table) {
  std::array<std::size_t, std::tuple_size_v<Table>> first{};
  for (std::size_t i = 0; i < table.size(); ++i) {
    while (table[i][first[i]] == 0)
      ++first[i];
  }
  return first;
}
constexpr auto kByteLimbWeightsStart = first_nonzero(kByteLimbWeights);
constexpr auto kDigitLimbWeightsStart = first_nonzero(kDigitLimbWeights);

// The sums of products below skip carrying; this holds exactly when no column of weights can
// overflow 64 bits with the largest limb on the other side.
template <typename Table>
constexpr bool columns_fit(const Table& table, std::uint64_t max_limb) {
  for (std::size_t j = 0; j < kDigitLimbs; ++j) {
    std::uint64_t sum = 0;
    for (const auto& row : table)
      sum += row[j];
    if (sum > UINT64_MAX / max_limb) return false;
  }
  return true;
}
static_assert(columns_fit(kByteLimbWeights, 0xFFFFFFFF));
static_assert(columns_fit(kDigitLimbWeights, kDigitLimb - 1));

// sums[j] += limb * kTable[I][j] over the non-zero weights of row I, unrolled so that every
// weight is an immediate operand.
template <const auto& kTable, const auto& kStart, std::size_t I>
inline void multiply_add_row(std::uint64_t limb, std::array<std::uint64_t, kDigitLimbs>& sums) {
  [&]<std::size_t... J>(std::index_sequence<J...>) {
    ((sums[kStart[I] + J] += limb * kTable[I][kStart[I] + J]), ...);
  }(std::make_index_sequence<kDigitLimbs - kStart[I]>{});
}

template <const auto& kTable, const auto& kStart, std::size_t kRows>
inline void multiply_add(const std::array<std::uint64_t, kRows>& limbs,
                         std::array<std::uint64_t, kDigitLimbs>& sums) {
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (multiply_add_row<kTable, kStart, I>(limbs[I], sums), ...);
  }(std::make_index_sequence<kRows>{});
}

// Writes the five base58 digits of a limb below 58^5, most significant first.
inline void write_limb(std::uint32_t limb, char* out) {
  const std::uint32_t d4 = limb % 58;
  limb /= 58;
  const std::uint32_t d3 = limb % 58;
  limb /= 58;
  const std::uint32_t d2 = limb % 58;
  limb /= 58;
  out[4] = kAlphabet[d4];
  out[3] = kAlphabet[d3];
  out[2] = kAlphabet[d2];
  out[1] = kAlphabet[limb % 58];
  out[0] = kAlphabet[limb / 58];
}

}  // namespace

std::size_t encode_32(const std::array<std::uint8_t, 32>& bytes,
                      std::span<char, kMaxEncoded32> out) {
  std::array<std::uint64_t, kByteLimbs> words{};
  for (std::size_t i = 0; i < kByteLimbs; ++i) {
    words[i] = (std::uint64_t{bytes[4 * i]} << 24) | (std::uint64_t{bytes[4 * i + 1]} << 16) |
               (std::uint64_t{bytes[4 * i + 2]} << 8) | bytes[4 * i + 3];
  }
  std::array<std::uint64_t, kDigitLimbs> limbs{};
  multiply_add<kByteLimbWeights, kByteLimbWeightsStart>(words, limbs);
  for (std::size_t j = kDigitLimbs - 1; j > 0; --j) {
    limbs[j - 1] += limbs[j] / kDigitLimb;
    limbs[j] %= kDigitLimb;
  }

  // All 45 digits as text, then the significant ones behind one "1" per leading zero byte.
  std::array<char, 5 * kDigitLimbs> digits;
  for (std::size_t j = 0; j < kDigitLimbs; ++j)
    write_limb(static_cast<std::uint32_t>(limbs[j]), &digits[5 * j]);
  const auto zero_bytes = static_cast<std::size_t>(
      std::ranges::find_if(bytes, [](std::uint8_t b) { return b != 0; }) - bytes.begin());
  const auto zero_digits = static_cast<std::size_t>(
      std::ranges::find_if(digits, [](char d) { return d != '1'; }) - digits.begin());
  std::fill_n(out.data(), zero_bytes, '1');
  std::copy(digits.begin() + static_cast<std::ptrdiff_t>(zero_digits), digits.end(),
            out.data() + zero_bytes);
  return zero_bytes + digits.size() - zero_digits;
}

std::expected<std::array<std::uint8_t, 32>, Decode32Error> decode_32(std::string_view text) {
  // Every valid text of more than 44 characters holds more than 32 bytes.
  if (text.size() > kMaxEncoded32) {
    const bool valid = std::ranges::all_of(
        text, [](char c) { return kDigitOf[static_cast<unsigned char>(c)] != kInvalid; });
    return std::unexpected(valid ? Decode32Error::kTooLong : Decode32Error::kInvalidCharacter);
  }

  // Right-aligned in 45 digits, so that every limb holds exactly five.
  std::array<std::uint8_t, 5 * kDigitLimbs> digits{};
  const std::size_t offset = digits.size() - text.size();
  std::uint8_t invalid = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::uint8_t digit = kDigitOf[static_cast<unsigned char>(text[i])];
    invalid |= static_cast<std::uint8_t>(digit == kInvalid);
    digits[offset + i] = digit;
  }
  if (invalid != 0) return std::unexpected(Decode32Error::kInvalidCharacter);

  std::array<std::uint64_t, kDigitLimbs> limbs{};
  for (std::size_t i = 0; i < kDigitLimbs; ++i) {
    const std::uint8_t* five = &digits[5 * i];
    limbs[i] =
        (((std::uint64_t{five[0]} * 58 + five[1]) * 58 + five[2]) * 58 + five[3]) * 58 + five[4];
  }
  std::array<std::uint64_t, kDigitLimbs> words{};
  multiply_add<kDigitLimbWeights, kDigitLimbWeightsStart>(limbs, words);
  for (std::size_t j = kDigitLimbs - 1; j > 0; --j) {
    words[j - 1] += words[j] >> 32;
    words[j] &= 0xFFFFFFFF;
  }
  if (words[0] != 0) return std::unexpected(Decode32Error::kTooLong);

  std::array<std::uint8_t, 32> bytes{};
  for (std::size_t i = 0; i < kByteLimbs; ++i) {
    const std::uint64_t word = words[i + 1];
    bytes[4 * i] = static_cast<std::uint8_t>(word >> 24);
    bytes[4 * i + 1] = static_cast<std::uint8_t>(word >> 16);
    bytes[4 * i + 2] = static_cast<std::uint8_t>(word >> 8);
    bytes[4 * i + 3] = static_cast<std::uint8_t>(word);
  }

  // Each leading "1" stands for one zero byte in front of the number's own bytes.
  const auto ones = static_cast<std::size_t>(
      std::ranges::find_if(text, [](char c) { return c != '1'; }) - text.begin());
  const auto zero_bytes = static_cast<std::size_t>(
      std::ranges::find_if(bytes, [](std::uint8_t b) { return b != 0; }) - bytes.begin());
  const std::size_t decoded = ones + (bytes.size() - zero_bytes);
  if (decoded > bytes.size()) return std::unexpected(Decode32Error::kTooLong);
  if (decoded < bytes.size()) return std::unexpected(Decode32Error::kTooShort);
  return bytes;
}

std::string encode(std::span<const std::uint8_t> bytes) {
  const auto zero_bytes = static_cast<std::size_t>(
      std::ranges::find_if(bytes, [](std::uint8_t b) { return b != 0; }) - bytes.begin());
  const std::span<const std::uint8_t> number = bytes.subspan(zero_bytes);

  // The number in base-58^5 limbs, least significant first, fed four bytes at a time.
  std::vector<std::uint32_t> limbs;
  limbs.reserve(number.size() * 8 / 29 + 1);
  std::size_t chunk = number.size() % 4 == 0 ? 4 : number.size() % 4;
  for (std::size_t at = 0; at < number.size(); at += chunk, chunk = 4) {
    std::uint64_t carry = 0;
    for (std::size_t i = 0; i < chunk; ++i)
      carry = (carry << 8) | number[at + i];
    const unsigned shift = static_cast<unsigned>(8 * chunk);
    for (std::uint32_t& limb : limbs) {
      const std::uint64_t x = (std::uint64_t{limb} << shift) + carry;
      limb = static_cast<std::uint32_t>(x % kDigitLimb);
      carry = x / kDigitLimb;
    }
    for (; carry != 0; carry /= kDigitLimb) {
      limbs.push_back(static_cast<std::uint32_t>(carry % kDigitLimb));
    }
  }

  std::string text(zero_bytes, '1');
  text.reserve(zero_bytes + 5 * limbs.size());
  for (std::size_t j = limbs.size(); j-- > 0;) {
    std::array<char, 5> digits{};
    std::uint32_t limb = limbs[j];
    for (std::size_t d = 5; d-- > 0;) {
      digits[d] = kAlphabet[limb % 58];
      limb /= 58;
    }
    // The most significant limb is written without its leading zero digits.
    std::size_t first = 0;
    if (j + 1 == limbs.size()) {
      while (digits[first] == kAlphabet[0])
        ++first;
    }
    text.append(digits.data() + first, digits.size() - first);
  }
  return text;
}

std::optional<std::vector<std::uint8_t>> decode(std::string_view text) {
  const bool valid = std::ranges::all_of(
      text, [](char c) { return kDigitOf[static_cast<unsigned char>(c)] != kInvalid; });
  if (!valid) return std::nullopt;
  const auto ones = static_cast<std::size_t>(
      std::ranges::find_if(text, [](char c) { return c != '1'; }) - text.begin());
  const std::string_view number = text.substr(ones);

  // The number in 32-bit limbs, least significant first, fed five digits at a time.
  std::vector<std::uint32_t> limbs;
  limbs.reserve(number.size() * 3 / 16 + 1);
  std::size_t chunk = number.size() % 5 == 0 ? 5 : number.size() % 5;
  for (std::size_t at = 0; at < number.size(); at += chunk, chunk = 5) {
    std::uint64_t carry = 0;
    std::uint64_t scale = 1;
    for (std::size_t i = 0; i < chunk; ++i) {
      carry = carry * 58 + kDigitOf[static_cast<unsigned char>(number[at + i])];
      scale *= 58;
    }
    for (std::uint32_t& limb : limbs) {
      const std::uint64_t x = limb * scale + carry;
      limb = static_cast<std::uint32_t>(x);
      carry = x >> 32;
    }
    if (carry != 0) limbs.push_back(static_cast<std::uint32_t>(carry));
  }

  std::vector<std::uint8_t> bytes(ones, 0);
  bytes.reserve(ones + 4 * limbs.size());
  bool leading = true;
  for (std::size_t j = limbs.size(); j-- > 0;) {
    for (int shift = 24; shift >= 0; shift -= 8) {
      const auto byte = static_cast<std::uint8_t>(limbs[j] >> shift);
      if (leading && byte == 0) continue;
      leading = false;
      bytes.push_back(byte);
    }
  }
  return bytes;
}

}  // namespace sdk::base58
