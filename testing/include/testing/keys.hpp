#pragma once

// Account addresses for tests and fixtures, made from a seed: valid keys that name no account
// anywhere but in the test.

#include <cstddef>
#include <cstdint>
#include <string>

#include "sdk/pubkey.hpp"

namespace testing_support {

// A valid account address, distinct for every seed.
inline std::string key_text(int seed) {
  sdk::Pubkey::Bytes bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<std::uint8_t>(seed * 37 + static_cast<int>(i) * 11 + 1);
  }
  return sdk::Pubkey(bytes).to_string();
}

}  // namespace testing_support
