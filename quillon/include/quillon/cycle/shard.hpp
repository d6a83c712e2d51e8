#pragma once

// One instance's share of the deposit requests when several run over the same chain and record
// store: shard K of N holds the PDAs whose hash modulo N is K, so that each PDA belongs to
// exactly one instance and is never posted by two.
//
// The hash is fixed for good, since instances of different builds must agree on it: the first
// 8 bytes of the SHA-256 digest of the PDA's 32 bytes, read as a big-endian number.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sdk/pubkey.hpp"

namespace quillon {

[[nodiscard]] std::uint64_t shard_hash(const sdk::Pubkey::Bytes& pda);

struct Shard {
  static constexpr std::uint32_t kMaxCount = 1024;

  std::uint32_t index = 0;  // K, below `count`
  std::uint32_t count = 1;  // N, 1 to kMaxCount

  // "K/N" in decimal, such as "0/3"; none for any other text or a value out of range.
  [[nodiscard]] static std::optional<Shard> parse(std::string_view text);

  // Whether the PDA is this shard's. A text that is not the base58 text of a key has no hash;
  // it is shard 0's, so that it too is handled by exactly one instance.
  [[nodiscard]] bool holds(std::string_view pda) const;

  friend bool operator==(const Shard&, const Shard&) = default;
};

}  // namespace quillon
