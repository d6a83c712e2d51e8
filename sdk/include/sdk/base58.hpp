#pragma once

// Base58 text with the Bitcoin alphabet, without checksum or version byte: the bytes are read as
// one big-endian number written in base 58, and every leading zero byte is written as one "1".
//
// Keys take a fixed-size path that neither allocates nor divides byte by byte; data of any
// length takes the general one.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sdk::base58 {

inline constexpr std::string_view kAlphabet =
    "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";

// No 32-byte value has a longer text.
inline constexpr std::size_t kMaxEncoded32 = 44;

// Writes the text of `bytes` to the front of `out` and returns its length (32 to 44).
std::size_t encode_32(const std::array<std::uint8_t, 32>& bytes,
                      std::span<char, kMaxEncoded32> out);

enum class Decode32Error {
  kInvalidCharacter,  // a character outside the alphabet (any non-ASCII byte included)
  kTooLong,           // the text decodes to more than 32 bytes
  kTooShort,          // the text decodes to fewer than 32 bytes
};

// Decodes a text that must hold exactly 32 bytes. Allocates nothing.
[[nodiscard]] std::expected<std::array<std::uint8_t, 32>, Decode32Error> decode_32(
    std::string_view text);

// Data of any length. decode gives none for a character outside the alphabet. Both take time
// quadratic in the length, as every base58 codec does.
[[nodiscard]] std::string encode(std::span<const std::uint8_t> bytes);
[[nodiscard]] std::optional<std::vector<std::uint8_t>> decode(std::string_view text);

}  // namespace sdk::base58
