#pragma once

// Account addresses for tests and fixtures, made from a seed: valid keys that name no account
// anywhere but in the test.

#include <cstddef>
#include <cstdint>
#include <string>

#include "sdk/pubkey.hpp"

namespace test_support {

// A valid account address, distinct for every seed. With `zero_bytes`, the key's first bytes are
// zero: its text starts with that many "1"s and is shorter, base58's edge case.
inline std::string key_text(int seed, std::size_t zero_bytes = 0) {
  sdk::Pubkey::Bytes bytes{};
  for (std::size_t i = zero_bytes; i < bytes.size(); ++i) {
    bytes[i] = static_cast<std::uint8_t>(seed * 37 + static_cast<int>(i) * 11 + 1);
  }
  return sdk::Pubkey(bytes).to_string();
}

}  // namespace test_support
