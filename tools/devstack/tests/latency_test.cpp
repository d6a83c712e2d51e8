// The answer latency of the devstack's peers: every answer, routed or not, waits at least the
// latency, PocketBase's too (through the front the devstack puts before it).

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "devstack/chain_node.hpp"
#include "devstack/pocketbase_server.hpp"
#include "devstack/runner.hpp"

namespace devstack {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

constexpr milliseconds kLatency{60};

// A started stand-in with the latency set, kept alive by `owner`.
struct Started {
  std::shared_ptr<void> owner;
  std::string url;
};

struct Case {
  const char* name;
  std::function<Started()> start;
  // A request the stand-in routes.
  const char* method;
  const char* path;
  const char* body;
};

template <typename StandIn>
Started started(std::shared_ptr<StandIn> stand_in) {
  stand_in->set_latency(kLatency);
  if (!stand_in->start()) return {};
  return {stand_in, stand_in->url()};
}

const Case kCases[] = {
    {"chain_node", [] { return started(std::make_shared<ChainNodeStandIn>()); }, "POST", "/",
     R"({"jsonrpc":"2.0","id":1,"method":"getHealth"})"},
    {"runner", [] { return started(std::make_shared<RunnerStandIn>()); }, "POST", "/sweep-deposit",
     R"({"deposit_request_pda":"LatencyPda1111"})"},
    {"pocketbase",
     [] {
       auto created = PocketbaseServer::start({.superuser_email = "latency@devstack.local",
                                               .superuser_password = "not-secret-1",
                                               .latency = kLatency});
       if (!created) return Started{};
       std::shared_ptr<PocketbaseServer> server = std::move(*created);
       return Started{server, server->url()};
     },
     "POST", "/api/collections/_superusers/auth-with-password",
     R"({"identity":"latency@devstack.local","password":"not-secret-1"})"},
};

class LatencyTest : public ::testing::TestWithParam<Case> {};

TEST_P(LatencyTest, EveryAnswerWaitsAtLeastTheLatency) {
  const Case& c = GetParam();
  const Started stand_in = c.start();
  ASSERT_FALSE(stand_in.url.empty());
  httplib::Client client(stand_in.url);
  // The routed request, then one to a path no stand-in serves.
  for (const auto& [method, path] :
       {std::pair<std::string, std::string>{c.method, c.path}, {"GET", "/no-such-path"}}) {
    SCOPED_TRACE(method + " " + path);
    const auto start = Clock::now();
    const auto answer =
        method == "POST" ? client.Post(path, c.body, "application/json") : client.Get(path);
    const auto took = Clock::now() - start;
    ASSERT_TRUE(answer);
    if (path == "/no-such-path") {
      EXPECT_EQ(answer->status, 404);
    } else {
      EXPECT_EQ(answer->status, 200) << answer->body;
    }
    EXPECT_GE(took, kLatency);
  }
}

INSTANTIATE_TEST_SUITE_P(StandIns, LatencyTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace devstack
