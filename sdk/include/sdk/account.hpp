#pragma once

// An account as the chain holds it, decoded from the node's wire form (ui_account.hpp).

#include <cstdint>
#include <vector>

#include "sdk/pubkey.hpp"

namespace sdk {

struct Account {
  std::uint64_t lamports = 0;
  std::vector<std::uint8_t> data;
  // The program that owns the account.
  Pubkey owner;
  bool executable = false;
  std::uint64_t rent_epoch = 0;

  friend bool operator==(const Account&, const Account&) = default;
};

}  // namespace sdk
