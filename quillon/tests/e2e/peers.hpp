#pragma once

// The daemon's three peers as the end-to-end tests start them: the chain node and runner
// stand-ins, and the real PocketBase server with a superuser.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "../support_namespace.hpp"
#include "devstack/chain_node.hpp"
#include "devstack/pocketbase_server.hpp"
#include "devstack/runner.hpp"

namespace quillon::test_support {

// Starts `chain` and `runner` and a PocketBase server with the given superuser (and the
// other `options`) into `pocketbase`. A failure is fatal to the calling test (wrap the call in
// ASSERT_NO_FATAL_FAILURE).
inline void start_peers(devstack::ChainNodeStandIn& chain, devstack::RunnerStandIn& runner,
                        std::unique_ptr<devstack::PocketbaseServer>& pocketbase,
                        const std::string& email, const std::string& password,
                        devstack::PocketbaseServerOptions options = {}) {
  ASSERT_TRUE(chain.start());
  ASSERT_TRUE(runner.start());
  options.superuser_email = email;
  options.superuser_password = password;
  auto started = devstack::PocketbaseServer::start(std::move(options));
  ASSERT_TRUE(started) << started.error();
  pocketbase = std::move(*started);
}

}  // namespace quillon::test_support
