#pragma once

// The daemon's settings as the end-to-end tests and the chaos run give them: its three peers and
// the PocketBase superuser and collection it signs in with.

#include <string>

#include "../support_namespace.hpp"
#include "test_support/daemon_process.hpp"

namespace quillon::test_support {

// The PocketBase superuser and collection a daemon signs in with.
struct SuiteAccess {
  std::string email;
  std::string password;
  std::string collection;
};

// A daemon's settings for its three peers at these URLs, logging at info without colour. The
// start line that names the build (target quillon::build) is left out, so that a test's lines
// begin with the cycle; the metrics test reads it.
inline Env peer_environment(const std::string& rpc_url, const std::string& runner_url,
                            const std::string& pocketbase_url, const SuiteAccess& access) {
  return {
      {"QUILLON_LOG", "info,quillon::build=off"},
      {"NO_COLOR", "1"},
      {"QUILLON_RPC_URL", rpc_url},
      {"QUILLON_RUNNER_BASE_URL", runner_url},
      {"QUILLON_POCKETBASE_BASE_URL", pocketbase_url},
      {"QUILLON_POCKETBASE_COLLECTION", access.collection},
      {"QUILLON_POCKETBASE_SUPERUSER_EMAIL", access.email},
      {"QUILLON_POCKETBASE_SUPERUSER_PASSWORD", access.password},
  };
}

}  // namespace quillon::test_support
