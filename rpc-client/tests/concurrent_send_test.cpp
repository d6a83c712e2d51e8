// Many sends on one HttpSender from several threads at once, some of them paused by 429
// answers: every request gets its own id, retries keep theirs, and the traffic totals count
// every send and every pause. Run under ThreadSanitizer by scripts/tsan.

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/json.hpp>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "rpc_client/http_sender.hpp"
#include "test_support/fake_server.hpp"

namespace rpc_client {
namespace {

using namespace std::chrono_literals;
using test_support::RecordedRequest;
using test_support::Reply;

TEST(HttpSenderConcurrencyTest, SendsFromManyThreadsKeepIdsUniqueAndTotalsWhole) {
  constexpr std::uint64_t kSends = 48;
  constexpr int kThreads = 4;
  std::mutex mutex;
  std::map<std::uint64_t, int> attempts;  // per id, as the node saw them
  // Every third request is rate-limited once (no retry-after: the 500 ms pause).
  test_support::FakeServer server([&](const RecordedRequest& request) {
    const std::uint64_t id =
        boost::json::value_to<std::uint64_t>(boost::json::parse(request.body).at("id"));
    int attempt;
    {
      std::lock_guard lock(mutex);
      attempt = ++attempts[id];
    }
    if (id % 3 == 0 && attempt == 1) return Reply{.status = 429};
    return Reply::json(200, R"({"jsonrpc":"2.0","result":)" + std::to_string(id) + R"(,"id":)" +
                                std::to_string(id) + "}");
  });

  boost::asio::io_context io(kThreads);
  std::atomic<int> pauses{0};
  auto sender = HttpSender::new_with_timeout(
      io.get_executor(), server.url(), 10s,
      [&](std::chrono::milliseconds) -> boost::asio::awaitable<std::error_code> {
        ++pauses;
        co_return std::error_code{};
      });
  std::vector<Result<boost::json::value>> results(kSends, boost::json::value());
  for (std::uint64_t i = 0; i < kSends; ++i) {
    boost::asio::co_spawn(
        io,
        [&, i]() -> boost::asio::awaitable<void> {
          results[i] = co_await sender->send(rpc_client_api::RpcMethod::kGetSlot, nullptr);
        },
        boost::asio::detached);
  }
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&io] { io.run(); });
  }

  std::map<std::uint64_t, int> answered;
  for (const auto& result : results) {
    ASSERT_TRUE(result.has_value()) << rpc_client_api::client_error::to_string(result.error());
    ++answered[boost::json::value_to<std::uint64_t>(*result)];
  }
  ASSERT_EQ(answered.size(), kSends);  // no id given twice
  EXPECT_EQ(answered.begin()->first, 0u);
  EXPECT_EQ(answered.rbegin()->first, kSends - 1);
  for (const auto& [id, count] : attempts)
    EXPECT_EQ(count, id % 3 == 0 ? 2 : 1) << id;  // a repeat carries the id of its send
  EXPECT_EQ(pauses.load(), 16);
  const RpcTransportStats stats = sender->get_transport_stats();
  EXPECT_EQ(stats.requests_completed, kSends);
  EXPECT_EQ(stats.total_rate_limited, 16 * 500ms);
  EXPECT_GT(stats.total_elapsed, 0ns);
}

}  // namespace
}  // namespace rpc_client
