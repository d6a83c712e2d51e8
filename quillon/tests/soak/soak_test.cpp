// Soak: the sweep cycle run for many cycles of 1,000 PDAs against in-process peers and a clock
// that jumps an hour per pause, with lookups, runner requests, writes and discoveries failing
// now and then, with one PDA in hand and with 64 at once. Resident memory and open descriptors
// must stay flat once warmed up.
//
// CTest runs a bounded soak. The full one:
//   QUILLON_SOAK_CYCLES=10000 build/quillon/quillon_soak_tests
// QUILLON_SOAK_PDAS changes the PDAs per cycle (1000).

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <unordered_map>

#include "quillon/cycle/cycle.hpp"
#include "quillon/logging/logging.hpp"
#include "quillon/metrics/process_stats.hpp"
#include "sdk/pubkey.hpp"
#include "test_support/run_awaitable.hpp"
#include "test_support/sanitizer.hpp"

namespace quillon {
namespace {

using test_support::kAddressSanitizer;

std::size_t setting(const char* name, std::size_t fallback) {
  const char* value = std::getenv(name);
  return value && *value ? std::stoul(value) : fallback;
}

// This process's figures, as the metrics endpoint reads them.
metrics::ProcessStats own_figures() {
  auto stats = metrics::read_process_stats();
  EXPECT_TRUE(stats) << stats.error().message;
  return stats.value_or(metrics::ProcessStats{});
}

// A fault every `period` steps, at a place that moves from cycle to cycle.
bool due(std::size_t cycle, std::size_t index, std::size_t period) {
  return (cycle * 7 + index) % period == 0;
}

class SoakDeposits final : public DepositSource {
 public:
  explicit SoakDeposits(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      sdk::Pubkey::Bytes bytes{};
      for (std::size_t b = 0; b < bytes.size(); ++b)
        bytes[b] = static_cast<std::uint8_t>((i >> (8 * (b % 4))) + b * 31);
      pdas_.push_back(sdk::Pubkey(bytes).to_string());
    }
  }
  std::size_t cycle = 0;

  // A fresh list every cycle, as the chain node's answer is.
  boost::asio::awaitable<Result<std::vector<std::string>>> discover() override {
    if (due(cycle, 0, 50)) co_return fail("HTTP error: Couldn't connect to server");
    co_return pdas_;
  }

 private:
  std::vector<std::string> pdas_;
};

class SoakPosts final : public PostStore {
 public:
  std::size_t cycle = 0;
  std::size_t writes = 0;

  boost::asio::awaitable<Result<std::optional<PostRecord>>> get_existing_post_record(
      const std::string& pda, WarningSink&) override {
    if (due(cycle, hash(pda), 97)) {
      co_return fail("failed PocketBase lookup for pda=" + pda, "Couldn't connect to server");
    }
    auto found = records_.find(pda);
    if (found == records_.end()) co_return std::nullopt;
    co_return found->second;
  }

  boost::asio::awaitable<Result<void>> upsert_post_record(
      const std::string& pda, const std::optional<std::string>& record_id, std::int64_t posted_unix,
      WarningSink&) override {
    if (due(cycle, hash(pda), 83)) {
      co_return fail("PocketBase upsert failed for pda=" + pda +
                     " status=503 Service Unavailable body=");
    }
    ++writes;
    auto& record = records_[pda];
    record.id = record_id.value_or("r" + std::to_string(records_.size()));
    record.last_posted_unix = posted_unix;
    co_return Result<void>();
  }

 private:
  static std::size_t hash(const std::string& pda) { return std::hash<std::string>{}(pda); }
  std::unordered_map<std::string, PostRecord> records_;
};

class SoakRunner final : public SweepRunner {
 public:
  std::size_t cycle = 0;
  std::size_t posts = 0;

  boost::asio::awaitable<RunnerOutcome> request_sweep(const std::string& pda,
                                                      const std::string&) override {
    // The answer comes later, as a peer's does, so that the other PDAs in hand go on meanwhile.
    co_await boost::asio::post(co_await boost::asio::this_coro::executor,
                               boost::asio::use_awaitable);
    ++posts;
    if (due(cycle, pda.size() + posts, 89)) co_return std::unexpected("Couldn't connect to server");
    co_return RunnerAnswer{.status = 200,
                           .body = R"({"accepted":true,"deposit_request_pda":")" + pda + R"("})"};
  }
};

class JumpingClock final : public Clock {
 public:
  std::int64_t now = 1'800'000'000;
  std::int64_t now_unix() const override { return now; }
  boost::asio::awaitable<void> pause(std::chrono::milliseconds) override {
    now += 3600;
    co_return;
  }
};

class Soak : public ::testing::TestWithParam<int> {};

TEST_P(Soak, MemoryAndDescriptorsStayFlatOverManyCycles) {
  const int in_hand = GetParam();
  const std::size_t cycles = setting("QUILLON_SOAK_CYCLES", kAddressSanitizer ? 200 : 2000);
  const std::size_t pdas = setting("QUILLON_SOAK_PDAS", 1000);
  const std::size_t warm_up = std::max<std::size_t>(cycles / 10, 20);

  // Every event is formatted and written, as at QUILLON_LOG=info, into /dev/null.
  std::FILE* sink = std::fopen("/dev/null", "w");
  ASSERT_NE(sink, nullptr);
  install_logging(LogSettings{.directives = "info", .colour = false}, sink);

  SoakDeposits deposits(pdas);
  SoakPosts posts;
  SoakRunner runner;
  JumpingClock clock;
  SweepCycle cycle(deposits, posts, runner, clock, {.concurrency = in_hand});

  std::size_t rss_after_warm_up = 0;
  std::size_t rss_peak = 0;
  std::size_t fds_after_warm_up = 0;
  std::size_t fds_peak = 0;
  const auto started = std::chrono::steady_clock::now();
  boost::asio::io_context io;
  test_support::run_awaitable(io, [&]() -> boost::asio::awaitable<void> {
    for (std::size_t i = 0; i < cycles; ++i) {
      deposits.cycle = posts.cycle = runner.cycle = i;
      co_await cycle.run_once();
      co_await clock.pause(kCyclePause);
      if (i + 1 == warm_up) {
        const metrics::ProcessStats figures = own_figures();
        rss_after_warm_up = figures.resident_memory_bytes / 1024;
        fds_after_warm_up = figures.open_fds;
      }
      if (i + 1 >= warm_up && (i + 1) % 10 == 0) {
        const metrics::ProcessStats figures = own_figures();
        rss_peak = std::max<std::size_t>(rss_peak, figures.resident_memory_bytes / 1024);
        fds_peak = std::max<std::size_t>(fds_peak, figures.open_fds);
      }
    }
  }());
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  install_logging(LogSettings{}, stdout);
  std::fclose(sink);

  std::printf(
      "soak: %d in hand, %zu cycles x %zu PDAs in %.1f s (%.2f us per PDA); "
      "%zu runner requests, %zu writes\n"
      "soak: resident %zu KiB after %zu warm-up cycles, peak %zu KiB after (+%zd KiB); "
      "descriptors %zu, peak %zu\n",
      in_hand, cycles, pdas, seconds, seconds * 1e6 / static_cast<double>(cycles * pdas),
      runner.posts, posts.writes, rss_after_warm_up, warm_up, rss_peak,
      static_cast<std::ptrdiff_t>(rss_peak) - static_cast<std::ptrdiff_t>(rss_after_warm_up),
      fds_after_warm_up, fds_peak);
  RecordProperty("rss_after_warm_up_kib", std::to_string(rss_after_warm_up));
  RecordProperty("rss_peak_kib", std::to_string(rss_peak));

  // Every path ran: skips, posts, and each kind of failure.
  EXPECT_GT(runner.posts, cycles * pdas / 5);
  EXPECT_LT(runner.posts, cycles * pdas / 2);
  EXPECT_EQ(fds_peak, fds_after_warm_up);
  // AddressSanitizer keeps freed memory in quarantine, so resident memory says nothing there;
  // its leak check at exit covers that build instead.
  if (!kAddressSanitizer) {
    // Allocator noise only: a leak of one small string per PDA would add tens of MiB.
    EXPECT_LE(rss_peak, rss_after_warm_up + 1024);
  }
}

INSTANTIATE_TEST_SUITE_P(InHand, Soak, ::testing::Values(1, 64));

}  // namespace
}  // namespace quillon
