#pragma once

// Base64 with the standard alphabet (A-Z, a-z, 0-9, "+", "/") and "=" padding, read strictly:
// the padding is required and canonical, so a text's length is a multiple of 4, and bits left
// over in the last character must be zero. Every text therefore has exactly one decoding.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sdk::base64 {

[[nodiscard]] std::string encode(std::span<const std::uint8_t> bytes);

// None for any text that is not the canonical encoding of some bytes.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> decode(std::string_view text);

// As decode, into `bytes` (resized to fit, so a buffer used again allocates nothing). False for
// a text that is not canonical; `bytes` then holds no meaningful value.
[[nodiscard]] bool decode_into(std::string_view text, std::vector<std::uint8_t>& bytes);

}  // namespace sdk::base64
