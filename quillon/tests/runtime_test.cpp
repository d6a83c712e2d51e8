#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <chrono>
#include <thread>
#include <utility>
#include <vector>

#include "quillon/service/daemon.hpp"

namespace quillon {
namespace {

// Each handler waits, up to a deadline, until every runtime thread is inside one at once: only
// kRuntimeThreads threads serving the context at the same time can get them all there.
TEST(Runtime, IsServedByTheCallerAndItsHelpersAtOnce) {
  boost::asio::io_context runtime(kRuntimeThreads);
  std::atomic<int> inside = 0;
  std::atomic<int> met = 0;
  for (int i = 0; i < kRuntimeThreads; ++i) {
    boost::asio::post(runtime, [&] {
      ++inside;
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (inside < kRuntimeThreads && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
      if (inside == kRuntimeThreads) ++met;
    });
  }
  {
    const std::vector<std::jthread> helpers = start_runtime_helpers(runtime);
    EXPECT_EQ(helpers.size(), static_cast<std::size_t>(kRuntimeThreads - 1));
    runtime.run();
  }  // the helpers return once the context runs out of work, and are joined here
  EXPECT_EQ(met, kRuntimeThreads);
}

// One in hand keeps libcurl's own bound for one exchange in flight, so the pool behaves as it
// always has; more in hand keep a connection to PocketBase and one to the runner for each.
TEST(Runtime, PeersPoolHoldsTwoConnectionsForEveryPdaInHand) {
  const std::vector<std::pair<int, std::size_t>> cases = {
      {1, 4}, {2, 4}, {3, 6}, {8, 16}, {256, 512}};
  for (const auto& [concurrency, connections] : cases) {
    SCOPED_TRACE(concurrency);
    EXPECT_EQ(peer_client_options(concurrency).pooled_connections, connections);
  }
}

}  // namespace
}  // namespace quillon
