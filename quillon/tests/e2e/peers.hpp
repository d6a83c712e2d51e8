#pragma once

// The daemon's three peers as the end-to-end tests start them: the chain node and runner
// stand-ins, and a PocketBase stand-in with a superuser.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "devstack/chain_node.hpp"
#include "devstack/pocketbase.hpp"
#include "devstack/runner.hpp"

namespace quillon::test_support {

// Starts `chain` and `runner` and creates and starts `pocketbase` with the given superuser. A
// failure is fatal to the calling test (wrap the call in ASSERT_NO_FATAL_FAILURE).
inline void start_peers(devstack::ChainNodeStandIn& chain, devstack::RunnerStandIn& runner,
                        std::unique_ptr<devstack::PocketbaseStandIn>& pocketbase,
                        const std::string& email, const std::string& password) {
  ASSERT_TRUE(chain.start());
  ASSERT_TRUE(runner.start());
  auto created = devstack::PocketbaseStandIn::create(
      {.superuser_email = email, .superuser_password = password});
  ASSERT_TRUE(created) << created.error();
  pocketbase = std::move(*created);
  ASSERT_TRUE(pocketbase->start());
}

}  // namespace quillon::test_support
