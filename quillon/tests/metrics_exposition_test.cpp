#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "quillon/metrics/exposition.hpp"
#include "quillon/metrics/process_stats.hpp"

namespace quillon::metrics {
namespace {

using std::chrono::milliseconds;

// The families of the first release come first, exactly as they were; the later ones follow. The
// request durations have a test of their own, below.
TEST(Exposition, WritesEveryFamilyWithHelpTypeAndFixedLabels) {
  const MetricsSnapshot snapshot{
      .cycle = {.cycles = 3,
                .discovery_failures = 1,
                .deposit_requests = 4,
                .sweeps_answered = 5,
                .sweeps_not_sent = 2,
                .runner_responses = {3, 0, 1, 1},
                .skipped = 7,
                .records_ahead_of_clock = 1,
                .store_read_failures = 1,
                .store_write_failures = 2,
                .last_cycle_duration_seconds = 1.25,
                .last_cycle_end_timestamp_seconds = 1765000000.5,
                .pending_records = 2,
                .last_successful_discovery_timestamp_seconds = 1764999998.75,
                .last_progress_timestamp_seconds = 1765000003.125,
                .journal_write_failures = 2,
                .expired_posts = 1},
      .token_renewals = 1,
      .rpc = {.requests_completed = 4,
              .total_elapsed = milliseconds(2500),
              .total_rate_limited = milliseconds(750)},
      .process = ProcessStats{.cpu_seconds = 0.42,
                              .resident_memory_bytes = 15'728'640,
                              .open_fds = 11,
                              .start_time_seconds = 1764999990.25},
      .build = {.version = "0.1.0",
                .revision = "0123456789abcdef0123456789abcdef01234567",
                .program_id = "GkGfqCpbDryKAq3EaHt2PPLyVCvXyawuj8zbSjg1Ku4H"},
      .exchanges_in_flight = 3,
      .shard = {.index = 2, .count = 3},
  };
  const std::string text = render_exposition(snapshot);
  EXPECT_EQ(
      text.substr(0, text.find("# HELP quillon_request_duration_seconds ")),
      "# HELP quillon_cycles_total Sweep cycles completed, including those whose discovery "
      "failed.\n"
      "# TYPE quillon_cycles_total counter\n"
      "quillon_cycles_total 3\n"
      "# HELP quillon_discovery_failures_total Cycles whose discovery of deposit requests "
      "failed.\n"
      "# TYPE quillon_discovery_failures_total counter\n"
      "quillon_discovery_failures_total 1\n"
      "# HELP quillon_deposit_requests Deposit requests (PDAs) listed by the last successful "
      "discovery.\n"
      "# TYPE quillon_deposit_requests gauge\n"
      "quillon_deposit_requests 4\n"
      "# HELP quillon_sweep_requests_total Sweep requests sent to the runner: answered with any "
      "status, or not_sent when no answer arrived.\n"
      "# TYPE quillon_sweep_requests_total counter\n"
      "quillon_sweep_requests_total{outcome=\"answered\"} 5\n"
      "quillon_sweep_requests_total{outcome=\"not_sent\"} 2\n"
      "# HELP quillon_runner_responses_total Runner answers to sweep requests by status class.\n"
      "# TYPE quillon_runner_responses_total counter\n"
      "quillon_runner_responses_total{status_class=\"2xx\"} 3\n"
      "quillon_runner_responses_total{status_class=\"3xx\"} 0\n"
      "quillon_runner_responses_total{status_class=\"4xx\"} 1\n"
      "quillon_runner_responses_total{status_class=\"5xx\"} 1\n"
      "# HELP quillon_skipped_total PDAs skipped because they were posted within 4 hours.\n"
      "# TYPE quillon_skipped_total counter\n"
      "quillon_skipped_total 7\n"
      "# HELP quillon_store_failures_total Post-record reads and writes that failed.\n"
      "# TYPE quillon_store_failures_total counter\n"
      "quillon_store_failures_total{operation=\"read\"} 1\n"
      "quillon_store_failures_total{operation=\"write\"} 2\n"
      "# HELP quillon_pocketbase_token_renewals_total PocketBase auth tokens renewed after "
      "PocketBase rejected one.\n"
      "# TYPE quillon_pocketbase_token_renewals_total counter\n"
      "quillon_pocketbase_token_renewals_total 1\n"
      "# HELP quillon_last_cycle_duration_seconds Duration of the last completed cycle, without "
      "the pause after it.\n"
      "# TYPE quillon_last_cycle_duration_seconds gauge\n"
      "quillon_last_cycle_duration_seconds 1.25\n"
      "# HELP quillon_last_cycle_end_timestamp_seconds Unix time at which the last cycle ended; "
      "0 before the first.\n"
      "# TYPE quillon_last_cycle_end_timestamp_seconds gauge\n"
      "quillon_last_cycle_end_timestamp_seconds 1765000000.5\n"
      "# HELP quillon_rpc_requests_total Chain RPC requests that have ended, whatever their "
      "outcome.\n"
      "# TYPE quillon_rpc_requests_total counter\n"
      "quillon_rpc_requests_total 4\n"
      "# HELP quillon_rpc_rate_limited_seconds_total Time chain RPC requests paused because the "
      "node answered 429.\n"
      "# TYPE quillon_rpc_rate_limited_seconds_total counter\n"
      "quillon_rpc_rate_limited_seconds_total 0.75\n"
      "# HELP quillon_rpc_elapsed_seconds_total Summed duration of chain RPC requests.\n"
      "# TYPE quillon_rpc_elapsed_seconds_total counter\n"
      "quillon_rpc_elapsed_seconds_total 2.5\n"
      "# HELP process_cpu_seconds_total Total user and system CPU time spent in seconds.\n"
      "# TYPE process_cpu_seconds_total counter\n"
      "process_cpu_seconds_total 0.42\n"
      "# HELP process_open_fds Number of open file descriptors.\n"
      "# TYPE process_open_fds gauge\n"
      "process_open_fds 11\n"
      "# HELP process_resident_memory_bytes Resident memory size in bytes.\n"
      "# TYPE process_resident_memory_bytes gauge\n"
      "process_resident_memory_bytes 15728640\n"
      "# HELP process_start_time_seconds Start time of the process since unix epoch in "
      "seconds.\n"
      "# TYPE process_start_time_seconds gauge\n"
      "process_start_time_seconds 1764999990.25\n"
      "# HELP quillon_build_info The daemon's package version, the commit it was built from and "
      "the deposit program it was built for.\n"
      "# TYPE quillon_build_info gauge\n"
      "quillon_build_info{version=\"0.1.0\",revision=\"0123456789abcdef0123456789abcdef01234567\","
      "program_id=\"GkGfqCpbDryKAq3EaHt2PPLyVCvXyawuj8zbSjg1Ku4H\"} 1\n"
      "# HELP quillon_exchanges_in_flight Exchanges with the chain node, the runner and "
      "PocketBase under way now.\n"
      "# TYPE quillon_exchanges_in_flight gauge\n"
      "quillon_exchanges_in_flight 3\n"
      "# HELP quillon_pending_records Posts the runner answered whose post record has not landed "
      "yet.\n"
      "# TYPE quillon_pending_records gauge\n"
      "quillon_pending_records 2\n"
      "# HELP quillon_last_successful_discovery_timestamp_seconds Unix time of the last "
      "discovery of deposit requests that succeeded; 0 before the first.\n"
      "# TYPE quillon_last_successful_discovery_timestamp_seconds gauge\n"
      "quillon_last_successful_discovery_timestamp_seconds 1764999998.75\n"
      "# HELP quillon_last_progress_timestamp_seconds Unix time at which the daemon last made "
      "progress: start-up done, an exchange with a peer completed or a cycle ended; 0 before "
      "start-up is done.\n"
      "# TYPE quillon_last_progress_timestamp_seconds gauge\n"
      "quillon_last_progress_timestamp_seconds 1765000003.125\n"
      "# HELP quillon_records_ahead_of_clock_total Post records whose last_posted_unix was more "
      "than 5 minutes ahead of the daemon's clock; their PDAs were skipped.\n"
      "# TYPE quillon_records_ahead_of_clock_total counter\n"
      "quillon_records_ahead_of_clock_total 1\n");
  // The families added later follow the histogram.
  EXPECT_EQ(
      text.substr(text.find("# HELP quillon_journal_write_failures_total ")),
      "# HELP quillon_journal_write_failures_total Answered posts that could not be kept in "
      "the post journal.\n"
      "# TYPE quillon_journal_write_failures_total counter\n"
      "quillon_journal_write_failures_total 2\n"
      "# HELP quillon_expired_posts_total Remembered posts forgotten because their post record "
      "did not land within 4 hours.\n"
      "# TYPE quillon_expired_posts_total counter\n"
      "quillon_expired_posts_total 1\n"
      "# HELP quillon_shard This daemon's shard K of its split K/N; 0 when it is not split.\n"
      "# TYPE quillon_shard gauge\n"
      "quillon_shard 2\n"
      "# HELP quillon_shards The number N of shards of this daemon's split; 1 when it is not "
      "split.\n"
      "# TYPE quillon_shards gauge\n"
      "quillon_shards 3\n");
}

// Each peer's requests as one histogram series: cumulative buckets from half a millisecond to
// 60 s, "+Inf" for anything slower, the summed seconds and the count.
TEST(Exposition, WritesEachPeersRequestDurationsAsAHistogram) {
  LatencyHistogram rpc;
  LatencyHistogram runner;
  for (const auto took : {std::chrono::microseconds(200), std::chrono::microseconds(500),
                          std::chrono::microseconds(501), std::chrono::microseconds(37'000),
                          std::chrono::microseconds(60'000'000)}) {
    rpc.record(took);
  }
  runner.record(std::chrono::seconds(90));
  runner.record(std::chrono::nanoseconds(-5));  // a clock that went back counts as no time
  const MetricsSnapshot snapshot{.latency = {.rpc = rpc.counts(), .runner = runner.counts()}};
  const std::string text = render_exposition(snapshot);
  EXPECT_EQ(
      text.substr(text.find("# HELP quillon_request_duration_seconds "),
                  text.find("# HELP quillon_journal_write_failures_total ") -
                      text.find("# HELP quillon_request_duration_seconds ")),
      R"(# HELP quillon_request_duration_seconds Duration of requests to each peer (rpc: the chain node, runner, pocketbase), failed ones included.
# TYPE quillon_request_duration_seconds histogram
quillon_request_duration_seconds_bucket{peer="rpc",le="0.0005"} 2
quillon_request_duration_seconds_bucket{peer="rpc",le="0.001"} 3
quillon_request_duration_seconds_bucket{peer="rpc",le="0.0025"} 3
quillon_request_duration_seconds_bucket{peer="rpc",le="0.005"} 3
quillon_request_duration_seconds_bucket{peer="rpc",le="0.01"} 3
quillon_request_duration_seconds_bucket{peer="rpc",le="0.025"} 3
quillon_request_duration_seconds_bucket{peer="rpc",le="0.05"} 4
quillon_request_duration_seconds_bucket{peer="rpc",le="0.1"} 4
quillon_request_duration_seconds_bucket{peer="rpc",le="0.25"} 4
quillon_request_duration_seconds_bucket{peer="rpc",le="0.5"} 4
quillon_request_duration_seconds_bucket{peer="rpc",le="1"} 4
quillon_request_duration_seconds_bucket{peer="rpc",le="2.5"} 4
quillon_request_duration_seconds_bucket{peer="rpc",le="5"} 4
quillon_request_duration_seconds_bucket{peer="rpc",le="10"} 4
quillon_request_duration_seconds_bucket{peer="rpc",le="30"} 4
quillon_request_duration_seconds_bucket{peer="rpc",le="60"} 5
quillon_request_duration_seconds_bucket{peer="rpc",le="+Inf"} 5
quillon_request_duration_seconds_sum{peer="rpc"} 60.038201
quillon_request_duration_seconds_count{peer="rpc"} 5
quillon_request_duration_seconds_bucket{peer="runner",le="0.0005"} 1
quillon_request_duration_seconds_bucket{peer="runner",le="0.001"} 1
quillon_request_duration_seconds_bucket{peer="runner",le="0.0025"} 1
quillon_request_duration_seconds_bucket{peer="runner",le="0.005"} 1
quillon_request_duration_seconds_bucket{peer="runner",le="0.01"} 1
quillon_request_duration_seconds_bucket{peer="runner",le="0.025"} 1
quillon_request_duration_seconds_bucket{peer="runner",le="0.05"} 1
quillon_request_duration_seconds_bucket{peer="runner",le="0.1"} 1
quillon_request_duration_seconds_bucket{peer="runner",le="0.25"} 1
quillon_request_duration_seconds_bucket{peer="runner",le="0.5"} 1
quillon_request_duration_seconds_bucket{peer="runner",le="1"} 1
quillon_request_duration_seconds_bucket{peer="runner",le="2.5"} 1
quillon_request_duration_seconds_bucket{peer="runner",le="5"} 1
quillon_request_duration_seconds_bucket{peer="runner",le="10"} 1
quillon_request_duration_seconds_bucket{peer="runner",le="30"} 1
quillon_request_duration_seconds_bucket{peer="runner",le="60"} 1
quillon_request_duration_seconds_bucket{peer="runner",le="+Inf"} 2
quillon_request_duration_seconds_sum{peer="runner"} 90
quillon_request_duration_seconds_count{peer="runner"} 2
quillon_request_duration_seconds_bucket{peer="pocketbase",le="0.0005"} 0
quillon_request_duration_seconds_bucket{peer="pocketbase",le="0.001"} 0
quillon_request_duration_seconds_bucket{peer="pocketbase",le="0.0025"} 0
quillon_request_duration_seconds_bucket{peer="pocketbase",le="0.005"} 0
quillon_request_duration_seconds_bucket{peer="pocketbase",le="0.01"} 0
quillon_request_duration_seconds_bucket{peer="pocketbase",le="0.025"} 0
quillon_request_duration_seconds_bucket{peer="pocketbase",le="0.05"} 0
quillon_request_duration_seconds_bucket{peer="pocketbase",le="0.1"} 0
quillon_request_duration_seconds_bucket{peer="pocketbase",le="0.25"} 0
quillon_request_duration_seconds_bucket{peer="pocketbase",le="0.5"} 0
quillon_request_duration_seconds_bucket{peer="pocketbase",le="1"} 0
quillon_request_duration_seconds_bucket{peer="pocketbase",le="2.5"} 0
quillon_request_duration_seconds_bucket{peer="pocketbase",le="5"} 0
quillon_request_duration_seconds_bucket{peer="pocketbase",le="10"} 0
quillon_request_duration_seconds_bucket{peer="pocketbase",le="30"} 0
quillon_request_duration_seconds_bucket{peer="pocketbase",le="60"} 0
quillon_request_duration_seconds_bucket{peer="pocketbase",le="+Inf"} 0
quillon_request_duration_seconds_sum{peer="pocketbase"} 0
quillon_request_duration_seconds_count{peer="pocketbase"} 0
)");
}

// A dry run shows the due PDAs it sent nothing for, after the skipped ones; a real run, which has
// none, leaves the family out.
TEST(Exposition, ADryRunShowsThePdasItWouldHaveSwept) {
  MetricsSnapshot snapshot{.cycle = {.skipped = 2, .would_sweep = 3}, .dry_run = true};
  EXPECT_TRUE(render_exposition(snapshot).contains(
      "quillon_skipped_total 2\n"
      "# HELP quillon_would_sweep_total Due PDAs a dry run would have sent to the runner, and "
      "sent nothing for.\n"
      "# TYPE quillon_would_sweep_total counter\n"
      "quillon_would_sweep_total 3\n"))
      << render_exposition(snapshot);
  snapshot.dry_run = false;
  EXPECT_FALSE(render_exposition(snapshot).contains("quillon_would_sweep_total"));
}

// rate() needs a series from the first scrape on: every label value is there at 0 before
// anything happened (the build's own series aside, which is 1). Without /proc the process
// families are left out, not written as 0.
TEST(Exposition, ShowsEverySeriesAtZeroFromTheStart) {
  const std::string text = render_exposition({});
  std::vector<std::string> samples;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    if (line.starts_with('#')) continue;
    // An unsplit daemon is shard 0 of 1.
    const bool one = line.starts_with("quillon_build_info{") || line == "quillon_shards 1";
    EXPECT_TRUE(line.ends_with(one ? " 1" : " 0")) << line;
    // Every bucket is checked for 0 above; the test of the histogram lists them.
    if (line.starts_with("quillon_request_duration_seconds_bucket{")) continue;
    samples.push_back(line.substr(0, line.rfind(' ')));
  }
  EXPECT_EQ(samples, (std::vector<std::string>{
                         "quillon_cycles_total",
                         "quillon_discovery_failures_total",
                         "quillon_deposit_requests",
                         R"(quillon_sweep_requests_total{outcome="answered"})",
                         R"(quillon_sweep_requests_total{outcome="not_sent"})",
                         R"(quillon_runner_responses_total{status_class="2xx"})",
                         R"(quillon_runner_responses_total{status_class="3xx"})",
                         R"(quillon_runner_responses_total{status_class="4xx"})",
                         R"(quillon_runner_responses_total{status_class="5xx"})",
                         "quillon_skipped_total",
                         R"(quillon_store_failures_total{operation="read"})",
                         R"(quillon_store_failures_total{operation="write"})",
                         "quillon_pocketbase_token_renewals_total",
                         "quillon_last_cycle_duration_seconds",
                         "quillon_last_cycle_end_timestamp_seconds",
                         "quillon_rpc_requests_total",
                         "quillon_rpc_rate_limited_seconds_total",
                         "quillon_rpc_elapsed_seconds_total",
                         R"(quillon_build_info{version="",revision="",program_id=""})",
                         "quillon_exchanges_in_flight",
                         "quillon_pending_records",
                         "quillon_last_successful_discovery_timestamp_seconds",
                         "quillon_last_progress_timestamp_seconds",
                         "quillon_records_ahead_of_clock_total",
                         R"(quillon_request_duration_seconds_sum{peer="rpc"})",
                         R"(quillon_request_duration_seconds_count{peer="rpc"})",
                         R"(quillon_request_duration_seconds_sum{peer="runner"})",
                         R"(quillon_request_duration_seconds_count{peer="runner"})",
                         R"(quillon_request_duration_seconds_sum{peer="pocketbase"})",
                         R"(quillon_request_duration_seconds_count{peer="pocketbase"})",
                         "quillon_journal_write_failures_total",
                         "quillon_expired_posts_total",
                         "quillon_shard",
                         "quillon_shards",
                     }));
}

TEST(ProcessStats, ReadsTheProcessAndSystemStatFiles) {
  // A command name may hold blanks and parentheses; the fields are counted after the last ")".
  const std::string pid_stat =
      "4242 (quil (on) x) S 1 4242 4242 0 -1 4194560 900 0 0 0 150 30 0 0 20 0 3 0 "
      "123456 178257920 2048 18446744073709551615 1 1 0 0 0 0 0 4096 0 0 0 0 17 1 0 0 0 0 0\n";
  const std::string system_stat = "cpu  10 20 30 40\nintr 1 2 3\nbtime 1765000000\nprocesses 99\n";
  auto stats = parse_process_stat(pid_stat, system_stat, 100, 4096);
  ASSERT_TRUE(stats) << stats.error().message;
  EXPECT_EQ(*stats, (ProcessStats{.cpu_seconds = 1.8,
                                  .resident_memory_bytes = 2048u * 4096u,
                                  .open_fds = 0,
                                  .start_time_seconds = 1765000000.0 + 1234.56}));

  const struct {
    std::string name;
    std::string pid_stat;
    std::string system_stat;
    std::string error;
  } failures[] = {
      {"no command name", "4242 quillon S 1", system_stat, "no command name in the process's stat"},
      {"cut short", "4242 (quillon) S 1 2 3", system_stat, "too few fields in the process's stat"},
      {"not a number",
       "4242 (quillon) S 1 4242 4242 0 -1 4194560 900 0 0 0 x 30 0 0 20 0 3 0 123456 1 2048",
       system_stat, "a field of the process's stat is not a number"},
      {"no boot time", pid_stat, "cpu  10 20 30 40\nbtimes 5\n",
       "no boot time in the system's stat"},
  };
  for (const auto& c : failures) {
    auto failed = parse_process_stat(c.pid_stat, c.system_stat, 100, 4096);
    ASSERT_FALSE(failed) << c.name;
    EXPECT_EQ(failed.error().message, c.error) << c.name;
  }
}

TEST(ProcessStats, ReadsThisProcess) {
  auto before = read_process_stats();
  ASSERT_TRUE(before) << before.error().message;
  const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  auto after = read_process_stats();
  ::close(fd);
  ASSERT_TRUE(after) << after.error().message;

  EXPECT_EQ(after->open_fds, before->open_fds + 1);
  EXPECT_GT(before->resident_memory_bytes, 0u);
  const double now =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  EXPECT_LE(before->start_time_seconds, now + 1);
  EXPECT_GT(before->start_time_seconds, now - 24 * 3600);
  EXPECT_GE(after->cpu_seconds, before->cpu_seconds);
}

}  // namespace
}  // namespace quillon::metrics
