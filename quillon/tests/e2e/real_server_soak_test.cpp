// Soak of the daemon binary against the real PocketBase server: many cycles over a fixed set of
// open deposit requests, as in the steady state of a deployment (every PDA looked up and
// skipped), with the server stopped and started again and every token invalidated now and
// then. The daemon's resident memory and open descriptors must stay flat once warmed up, and it
// must carry on through every fault.
//
// CTest runs a bounded soak; QUILLON_REAL_SOAK_CYCLES=1000 runs a longer one.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "daemon_test.hpp"
#include "deposit_fixtures.hpp"
#include "quillon/metrics/process_stats.hpp"
#include "test_support/daemon_process.hpp"
#include "test_support/sanitizer.hpp"

namespace quillon {
namespace {

using test_support::DaemonProcess;
using test_support::key_text;
using test_support::open_deposit_request;

constexpr const char* kEmail = "soak@example.test";
constexpr const char* kPassword = "pw-Sk8mWq40RtYv";
constexpr const char* kCollection = "deposit_posts";
constexpr int kPdas = 100;

using test_support::kAddressSanitizer;

// The daemon's own figures, as its metrics endpoint reads them for itself.
metrics::ProcessStats figures_of(pid_t pid) {
  auto stats = metrics::read_process_stats(std::to_string(pid));
  EXPECT_TRUE(stats) << stats.error().message;
  return stats.value_or(metrics::ProcessStats{});
}

class RealServerSoak : public test_support::DaemonTest {
 protected:
  RealServerSoak() : DaemonTest({kEmail, kPassword, kCollection}) {
    std::vector<devstack::ChainAccount> accounts;
    for (int i = 0; i < kPdas; ++i)
      accounts.push_back(open_deposit_request(key_text(1000 + i)));
    chain_.set_accounts(std::move(accounts));
  }
};

TEST_F(RealServerSoak, MemoryAndDescriptorsStayFlatThroughRestartsAndInvalidatedTokens) {
  const char* chosen = std::getenv("QUILLON_REAL_SOAK_CYCLES");
  const std::size_t cycles =
      chosen != nullptr && *chosen != '\0' ? std::stoul(chosen) : (kAddressSanitizer ? 40 : 120);
  const std::size_t warm_up = std::max<std::size_t>(cycles / 6, 10);
  DaemonProcess daemon(QUILLON_FASTCYCLE_BINARY, {}, environment(), work_dir_.string());

  std::size_t rss_after_warm_up = 0;
  std::size_t rss_peak = 0;
  std::size_t fds_after_warm_up = 0;
  std::size_t fds_peak = 0;
  for (std::size_t cycle = 1; cycle <= cycles; ++cycle) {
    ASSERT_TRUE(daemon.wait_for_line("Deposits to sweep: 100", cycle, std::chrono::seconds(60)))
        << "cycle " << cycle << "\n"
        << daemon.stderr_text();
    if (cycle % 25 == 0) {
      auto restarted = pocketbase_->restart();
      ASSERT_TRUE(restarted) << restarted.error();
    } else if (cycle % 10 == 0) {
      ASSERT_TRUE(pocketbase_->invalidate_tokens());
    }
    if (cycle >= warm_up) {
      const metrics::ProcessStats figures = figures_of(daemon.pid());
      const std::size_t rss = figures.resident_memory_bytes / 1024;
      if (cycle == warm_up) {
        rss_after_warm_up = rss;
        fds_after_warm_up = figures.open_fds;
      } else {
        rss_peak = std::max(rss_peak, rss);
        fds_peak = std::max<std::size_t>(fds_peak, figures.open_fds);
      }
    }
  }
  daemon.kill();
  std::printf(
      "real-server soak: %zu cycles x %d PDAs; resident %zu KiB after %zu warm-up cycles, "
      "peak %zu KiB after; descriptors %zu, peak %zu\n",
      cycles, kPdas, rss_after_warm_up, warm_up, rss_peak, fds_after_warm_up, fds_peak);

  const auto lines = daemon.stdout_lines();
  auto count = [&](const std::string& text) {
    return std::ranges::count_if(lines, [&](const std::string& l) { return l.contains(text); });
  };
  // Every PDA posted once, in the first cycle, and skipped ever after.
  EXPECT_EQ(runner_.posts().size(), static_cast<std::size_t>(kPdas));
  // A restart costs the lookups of the cycle it meets and perhaps of the next two.
  EXPECT_GE(count("because it was posted within 4 hours"),
            static_cast<std::ptrdiff_t>((cycles - 1 - 3 * (cycles / 25)) * kPdas) * 9 / 10);
  // The invalidated tokens were renewed, and the stopped server was met.
  EXPECT_GE(count("Refreshed PocketBase auth token"), static_cast<std::ptrdiff_t>(cycles / 10 / 2));
  for (int i = 0; i < kPdas; ++i)
    EXPECT_TRUE(records().record_of(key_text(1000 + i))) << i;
  // One more connection may be open at a sample than at another (a renewal in flight).
  EXPECT_LE(fds_peak, fds_after_warm_up + 1);
  if (!kAddressSanitizer) EXPECT_LE(rss_peak, rss_after_warm_up + 1024);
}

}  // namespace
}  // namespace quillon
