#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "quillon/metrics/health.hpp"
#include "quillon/metrics/registry.hpp"

namespace quillon::metrics {
namespace {

using namespace std::chrono_literals;
using TimePoint = ProgressHealth::TimePoint;

const TimePoint kT0 = TimePoint(1000h);  // an arbitrary steady-clock reading
constexpr auto kPause = 60s;

TEST(ProgressHealth, HealthyWhileExchangesAndCyclesEndInTime) {
  struct Case {
    std::string name;
    std::function<void(ProgressHealth&)> events;
    TimePoint at;
    std::optional<std::string> problem;
  };
  const std::vector<Case> cases = {
      {"before start-up is done", [](ProgressHealth&) {}, kT0, "start-up is not done"},
      {"the first cycle, within the limit", [](ProgressHealth& h) { h.started(kT0); }, kT0 + 10min,
       std::nullopt},
      {"the first cycle, past the limit", [](ProgressHealth& h) { h.started(kT0); },
       kT0 + 10min + 1s, "the cycle due 601 s ago has not ended"},
      {"in the pause, and at the limit after it",
       [](ProgressHealth& h) {
         h.started(kT0);
         h.cycle_finished(kT0 + 5s, 5s);
       },
       kT0 + 5s + kPause + 10min, std::nullopt},
      {"a pause and more than the limit after the last cycle ended",
       [](ProgressHealth& h) {
         h.started(kT0);
         h.cycle_finished(kT0 + 5s, 5s);
       },
       kT0 + 5s + kPause + 10min + 1s, "the cycle due 601 s ago has not ended"},
      {"an exchange in flight past the limit is named before its cycle",
       [](ProgressHealth& h) {
         h.started(kT0);
         h.exchange_started(kT0 + 1s);
       },
       kT0 + 1s + 10min + 30s, "an exchange has been in flight for 630 s"},
      {"an exchange in flight within the limit",
       [](ProgressHealth& h) {
         h.started(kT0);
         h.cycle_finished(kT0 + 1s, 1s);
         h.exchange_started(kT0 + 61s);
         h.exchange_completed();
         h.exchange_started(kT0 + 5min);
       },
       kT0 + 61s + 10min, std::nullopt},
      {"a completed exchange no longer counts, however old",
       [](ProgressHealth& h) {
         h.started(kT0);
         h.exchange_started(kT0);
         h.exchange_completed();
         h.cycle_finished(kT0 + 1s, 1s);
       },
       kT0 + 10min + 30s, std::nullopt},
      {"the last cycle took longer than the limit",
       [](ProgressHealth& h) {
         h.started(kT0);
         h.cycle_finished(kT0 + 10min, 10min + 1s);
       },
       kT0 + 10min + 1s, "the last cycle took 601 s"},
      {"a quick cycle after a slow one",
       [](ProgressHealth& h) {
         h.started(kT0);
         h.cycle_finished(kT0 + 10min, 11min);
         h.cycle_finished(kT0 + 11min + 2s, 2s);
       },
       kT0 + 11min + 3s, std::nullopt},
  };
  for (const Case& c : cases) {
    ProgressHealth health(kPause, kT0);
    c.events(health);
    EXPECT_EQ(health.problem(c.at), c.problem) << c.name;
    // Once start-up is done, liveness follows the same rule.
    if (health.start_up_done()) EXPECT_EQ(health.liveness_problem(c.at), c.problem) << c.name;
  }
}

// Liveness counts start-up as progress for a stall limit from the start; a stall limit of its
// own moves every bound of the rule.
TEST(ProgressHealth, LivenessCountsStartUpAndFollowsTheStallLimit) {
  ProgressHealth starting(kPause, kT0);
  EXPECT_EQ(starting.liveness_problem(kT0 + 10min), std::nullopt);
  EXPECT_EQ(starting.liveness_problem(kT0 + 10min + 1s), "start-up has not been done for 601 s");
  EXPECT_EQ(starting.problem(kT0 + 1s), "start-up is not done");

  ProgressHealth patient(kPause, kT0, 2h);
  EXPECT_EQ(patient.liveness_problem(kT0 + 2h), std::nullopt);
  EXPECT_EQ(patient.liveness_problem(kT0 + 2h + 1s), "start-up has not been done for 7201 s");
  patient.started(kT0 + 2h);
  patient.exchange_started(kT0 + 2h);
  EXPECT_EQ(patient.problem(kT0 + 3h), std::nullopt);
  EXPECT_EQ(patient.liveness_problem(kT0 + 4h + 1s), "an exchange has been in flight for 7201 s");
  EXPECT_EQ(patient.problem(kT0 + 4h + 1s), "an exchange has been in flight for 7201 s");
}

// The registry turns the cycle's reports into counts, and pairs each exchange it was told of
// with the report of its completion: one left unpaired would later read as a stuck exchange.
TEST(MetricsRegistry, CountsWhatTheCycleReports) {
  const auto unix_now = [] {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  MetricsRegistry registry(kPause);
  EXPECT_EQ(registry.health_problem(), "start-up is not done");
  EXPECT_EQ(registry.liveness_problem(), std::nullopt);
  EXPECT_EQ(registry.readiness_problem(), "start-up is not done");
  EXPECT_EQ(registry.counts().last_progress_timestamp_seconds, 0);
  const double start = unix_now();
  registry.started();
  EXPECT_EQ(registry.health_problem(), std::nullopt);
  EXPECT_EQ(registry.readiness_problem(), "no discovery has ended yet");
  // Start-up done is progress.
  EXPECT_GE(registry.counts().last_progress_timestamp_seconds, start);

  // The reports of one cycle over five PDAs: answered, skipped, lookup failed, not sent,
  // answered but not recorded; then a cycle whose discovery failed.
  registry.exchange_started();
  EXPECT_EQ(registry.exchanges_in_flight(), 1u);
  registry.discovered(5);
  EXPECT_EQ(registry.readiness_problem(), std::nullopt);
  const double discovered = registry.counts().last_successful_discovery_timestamp_seconds;
  EXPECT_GE(discovered, start);
  EXPECT_EQ(registry.counts().last_progress_timestamp_seconds, discovered);
  for (int status : {200, 302, 404, 503, 204, 99}) {
    registry.exchange_started();
    registry.looked_up();
    registry.exchange_started();
    registry.answered(status);
    registry.exchange_started();
    registry.recorded();
  }
  registry.exchange_started();
  registry.looked_up();
  registry.skipped();
  registry.exchange_started();
  registry.store_failed(StoreOperation::kRead);
  registry.exchange_started();
  registry.looked_up();
  registry.exchange_started();
  registry.not_sent();
  registry.exchange_started();
  registry.looked_up();
  registry.exchange_started();
  registry.answered(200);
  registry.exchange_started();
  EXPECT_EQ(registry.exchanges_in_flight(), 1u);
  registry.store_failed(StoreOperation::kWrite);
  registry.pending_records(1);
  const double before = unix_now();
  registry.cycle_finished(1500ms);
  registry.journal_write_failed();
  registry.exchange_started();
  registry.discovery_failed();
  EXPECT_EQ(registry.readiness_problem(), "the latest discovery failed");
  registry.post_expired();
  registry.post_expired();
  registry.cycle_finished(250ms);
  const double after = unix_now();

  EXPECT_EQ(registry.exchanges_in_flight(), 0u);
  const CycleCounts& counts = registry.counts();
  EXPECT_GE(counts.last_cycle_end_timestamp_seconds, before);
  EXPECT_LE(counts.last_cycle_end_timestamp_seconds, after);
  // A status without a class counts as answered only. The cycle's end was the last progress; the
  // failed discovery left the time of the last successful one as it was.
  EXPECT_EQ(counts, (CycleCounts{
                        .cycles = 2,
                        .discovery_failures = 1,
                        .deposit_requests = 5,
                        .sweeps_answered = 7,
                        .sweeps_not_sent = 1,
                        .runner_responses = {3, 1, 1, 1},
                        .skipped = 1,
                        .store_read_failures = 1,
                        .store_write_failures = 1,
                        .last_cycle_duration_seconds = 0.25,
                        .last_cycle_end_timestamp_seconds = counts.last_cycle_end_timestamp_seconds,
                        .pending_records = 1,
                        .last_successful_discovery_timestamp_seconds = discovered,
                        .last_progress_timestamp_seconds = counts.last_cycle_end_timestamp_seconds,
                        .journal_write_failures = 1,
                        .expired_posts = 2}));
  EXPECT_EQ(registry.health_problem(), std::nullopt);
  EXPECT_EQ(registry.liveness_problem(), std::nullopt);
  registry.exchange_started();
  registry.discovered(5);
  EXPECT_EQ(registry.readiness_problem(), std::nullopt);
}

}  // namespace
}  // namespace quillon::metrics
