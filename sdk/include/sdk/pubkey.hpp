#pragma once

// The chain's public key: 32 bytes, written as base58 text of at most 44 characters.

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <functional>
#include <iosfwd>
#include <span>
#include <string>
#include <string_view>

#include "sdk/base58.hpp"

namespace sdk {

// Why a text is not a key. Carries no message: callers say what they were parsing.
enum class PubkeyParseError {
  kWrongLength,  // longer than 44 characters, or decodes to fewer than 32 bytes
  kInvalidText,  // a character outside the base58 alphabet, or decodes to more than 32 bytes
};

class Pubkey {
 public:
  static constexpr std::size_t kBytes = 32;
  // The longest text of any key.
  static constexpr std::size_t kMaxBase58Length = base58::kMaxEncoded32;

  using Bytes = std::array<std::uint8_t, kBytes>;

  // The all-zero key.
  constexpr Pubkey() = default;
  constexpr explicit Pubkey(const Bytes& bytes) : bytes_(bytes) {}

  // Parses base58 text. A text longer than 44 bytes fails with kWrongLength before anything is
  // decoded. Allocates nothing.
  [[nodiscard]] static std::expected<Pubkey, PubkeyParseError> from_str(std::string_view text);

  [[nodiscard]] constexpr const Bytes& bytes() const { return bytes_; }

  // Writes the base58 text to the front of `out` and returns its length. Allocates nothing.
  std::size_t write_as_base58(std::span<char, kMaxBase58Length> out) const;

  // The base58 text.
  [[nodiscard]] std::string to_string() const;

  friend constexpr bool operator==(const Pubkey&, const Pubkey&) = default;

 private:
  Bytes bytes_{};
};

// Writes the base58 text; this is also the key's debug form (test failures print it).
std::ostream& operator<<(std::ostream& out, const Pubkey& key);

}  // namespace sdk

// "{}" and "{:?}" both write the base58 text, in one piece from a stack buffer.
template <>
struct fmt::formatter<sdk::Pubkey> {
  constexpr auto parse(format_parse_context& ctx) -> decltype(ctx.begin()) {
    auto it = ctx.begin();
    if (it != ctx.end() && *it == '?') ++it;
    if (it != ctx.end() && *it != '}') throw format_error("invalid format for a public key");
    return it;
  }

  template <typename FormatContext>
  auto format(const sdk::Pubkey& key, FormatContext& ctx) const -> decltype(ctx.out()) {
    std::array<char, sdk::Pubkey::kMaxBase58Length> text;
    const std::size_t length = key.write_as_base58(text);
    return std::copy_n(text.data(), length, ctx.out());
  }
};

template <>
struct std::hash<sdk::Pubkey> {
  std::size_t operator()(const sdk::Pubkey& key) const noexcept {
    // Keys are uniformly distributed already; any eight of their bytes make a good hash.
    std::size_t hash = 0;
    std::memcpy(&hash, key.bytes().data(), sizeof hash);
    return hash;
  }
};
