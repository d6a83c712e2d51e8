#pragma once

// Values the end-to-end tests share: the wall clock as the daemon reads it, PDAs made from a
// seed (test_support::key_text), and the chain node's account of an open deposit request.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "../support_namespace.hpp"
#include "devstack/chain_node.hpp"
#include "quillon/cycle/discovery.hpp"
#include "test_support/keys.hpp"

namespace quillon::test_support {

// Whole seconds since the Unix epoch.
inline std::int64_t now_unix() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// An account of the deposit program that holds an open deposit request. The fault matrix counts
// the bytes of the node's answer built from these values.
inline devstack::ChainAccount open_deposit_request(const std::string& pda) {
  return devstack::ChainAccount{.pubkey = pda,
                                .lamports = 1'750'000,
                                .owner = deposit_program_id().to_string(),
                                .rent_epoch = 42,
                                .data = std::vector<std::uint8_t>(300, 0)};
}

}  // namespace quillon::test_support
