#include "quillon/cycle/cycle.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <sstream>

#include "cycle_fakes.hpp"
#include "quillon/cycle/observer_fan_out.hpp"
#include "quillon/cycle/repost_window.hpp"
#include "quillon/logging/causes.hpp"
#include "quillon/logging/logging.hpp"
#include "quillon/service/stop.hpp"
#include "test_support/keys.hpp"
#include "test_support/log_capture.hpp"
#include "test_support/run_awaitable.hpp"

namespace quillon {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

using namespace cycle_fakes;
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

TEST(PostedRecently, HonoursTheFourHourWindowWithoutOverflow) {
  struct Case {
    std::int64_t now;
    std::int64_t last;
    bool recent;
  };
  const Case cases[] = {
      {kNow, kNow - 14399, true},   // last second of the window
      {kNow, kNow - 14400, false},  // 4 hours: due again
      {kNow, kNow, true},
      {kNow, kNow + 1, true},  // a time in the future counts as recent
      {0, kMax, true},
      {kNow, kMin, false},  // the difference overflows: a post in the distant past
      {kMax, kMin, false},
      {0, kMin + 1, false},
      {0, 0, true},
      {kNow, -5, false},  // negative times are ordinary times
  };
  for (const Case& c : cases) {
    EXPECT_EQ(posted_recently(c.now, c.last), c.recent) << c.now << " - " << c.last;
  }
}

TEST(DatedAhead, WarnsBeyondFiveMinutesOfSkewWithoutOverflow) {
  struct Case {
    std::int64_t now;
    std::int64_t last;
    bool ahead;
  };
  const Case cases[] =
      {
          {kNow, kNow + 300, false},  // skew between the hosts' clocks
          {kNow, kNow + 301, true},  {kNow, kNow, false}, {kNow, kNow - 14399, false},
          {0, kMax, true},           {kNow, kMin, false}, {kMax, kMin, false},
          {-5, kMax, false},  // the difference overflows: not a time ahead
          {0, 99999999999, true},
      };
  for (const Case& c : cases) {
    EXPECT_EQ(dated_ahead(c.now, c.last), c.ahead) << c.now << " - " << c.last;
  }
}

struct CycleCase {
  std::string name;
  Result<std::vector<std::string>> discovered;
  std::map<std::string, Result<std::optional<PostRecord>>> records;
  std::set<std::string> unreachable;
  std::map<std::string, std::string> bodies;
  std::set<std::string> failing_writes;
  std::vector<std::string> expected_posts;
  std::vector<Write> expected_writes;
  std::vector<std::string> expected_info;
  std::vector<std::string> expected_warnings;
};

std::vector<CycleCase> cycle_cases() {
  return {
      {.name = "posted 14399 s ago is skipped",
       .discovered = std::vector<std::string>{"A"},
       .records = {{"A", record("r1", kNow - 14399)}},
       .expected_info = {"Deposits to sweep: 1",
                         "Skipping A because it was posted within 4 hours"}},
      {.name = "posted 14400 s ago is posted again and its record updated",
       .discovered = std::vector<std::string>{"A"},
       .records = {{"A", record("r1", kNow - 14400)}},
       .expected_posts = {"A"},
       .expected_writes = {{"A", "r1", kNow}},
       .expected_info = {"Deposits to sweep: 1", "To sweep: A", "Status: 200 OK", "Body: swept A"}},
      {.name = "a post time in the future is skipped, warned of beyond 5 minutes ahead",
       .discovered = std::vector<std::string>{"A", "B", "C"},
       .records = {{"A", record("r1", kNow + 3600)},
                   {"B", record("r2", kNow + 300)},  // clock skew between hosts
                   {"C", record("r3", kNow + 301)}},
       .expected_info = {"Deposits to sweep: 3", "Skipping A because it was posted within 4 hours",
                         "Skipping B because it was posted within 4 hours",
                         "Skipping C because it was posted within 4 hours"},
       .expected_warnings = {"Record of A has last_posted_unix 1800003600, 3600 s ahead of this "
                             "host's clock",
                             "Record of C has last_posted_unix 1800000301, 301 s ahead of this "
                             "host's clock"}},
      {.name = "no record: posted and a new record created",
       .discovered = std::vector<std::string>{"A"},
       .expected_posts = {"A"},
       .expected_writes = {{"A", std::nullopt, kNow}},
       .expected_info = {"Deposits to sweep: 1", "To sweep: A", "Status: 200 OK", "Body: swept A"}},
      {.name = "a record without time: posted and that record updated",
       .discovered = std::vector<std::string>{"A"},
       .records = {{"A", record("r1", std::nullopt)}},
       .expected_posts = {"A"},
       .expected_writes = {{"A", "r1", kNow}},
       .expected_info = {"Deposits to sweep: 1", "To sweep: A", "Status: 200 OK", "Body: swept A"}},
      {.name = "a long runner body is cut in its line, and the post recorded",
       .discovered = std::vector<std::string>{"A"},
       .bodies = {{"A", std::string(100000, 'b')}},
       .expected_posts = {"A"},
       .expected_writes = {{"A", std::nullopt, kNow}},
       .expected_info = {"Deposits to sweep: 1", "To sweep: A", "Status: 200 OK",
                         "Body: " + std::string(2048, 'b') + "\xE2\x80\xA6 (100000 bytes in all)"}},
      {.name = "runner not reached: nothing written",
       .discovered = std::vector<std::string>{"A", "B"},
       .unreachable = {"A"},
       .expected_posts = {"A", "B"},
       .expected_writes = {{"B", std::nullopt, kNow}},
       .expected_info = {"Deposits to sweep: 2", "To sweep: A", "To sweep: B", "Status: 200 OK",
                         "Body: swept B"},
       .expected_warnings = {"Failed to POST sweep request: Couldn't connect to server"}},
      {.name = "a lookup failure moves on to the next PDA",
       .discovered = std::vector<std::string>{"A", "B"},
       .records = {{"A", std::unexpected(Error{"PocketBase lookup failed for pda=A", {"cause"}})}},
       .expected_posts = {"B"},
       .expected_writes = {{"B", std::nullopt, kNow}},
       .expected_info = {"Deposits to sweep: 2", "To sweep: B", "Status: 200 OK", "Body: swept B"},
       .expected_warnings = {"Failed to read PocketBase state for A: PocketBase lookup failed for "
                             "pda=A"}},
      {.name = "a write failure is warned and the next PDA handled",
       .discovered = std::vector<std::string>{"A", "B"},
       .failing_writes = {"A"},
       .expected_posts = {"A", "B"},
       .expected_writes = {{"A", std::nullopt, kNow}, {"B", std::nullopt, kNow}},
       .expected_info = {"Deposits to sweep: 2", "To sweep: A", "Status: 200 OK", "Body: swept A",
                         "To sweep: B", "Status: 200 OK", "Body: swept B"},
       .expected_warnings = {"Failed to write PocketBase state for A: PocketBase upsert failed "
                             "for pda=A"}},
      {.name = "discovery failure handles nothing",
       .discovered = fail("parse error: expected Pubkey"),
       .expected_warnings = {"Failed to fetch deposit requests: parse error: expected Pubkey"}},
      {.name = "zero PDAs",
       .discovered = std::vector<std::string>{},
       .expected_info = {"Deposits to sweep: 0"}},
      {.name = "the same PDA twice is handled twice, in node order",
       .discovered = std::vector<std::string>{"B", "A", "B"},
       .expected_posts = {"B", "A", "B"},
       .expected_writes = {{"B", std::nullopt, kNow},
                           {"A", std::nullopt, kNow},
                           {"B", std::nullopt, kNow}},
       .expected_info = {"Deposits to sweep: 3", "To sweep: B", "Status: 200 OK", "Body: swept B",
                         "To sweep: A", "Status: 200 OK", "Body: swept A", "To sweep: B",
                         "Status: 200 OK", "Body: swept B"}},
      {.name = "i64 extremes: the distant past is due, the far future is not",
       .discovered = std::vector<std::string>{"A", "B"},
       .records = {{"A", record("ra", kMin)}, {"B", record("rb", kMax)}},
       .expected_posts = {"A"},
       .expected_writes = {{"A", "ra", kNow}},
       .expected_info = {"Deposits to sweep: 2", "To sweep: A", "Status: 200 OK", "Body: swept A",
                         "Skipping B because it was posted within 4 hours"},
       .expected_warnings = {"Record of B has last_posted_unix 9223372036854775807, "
                             "9223372035054775807 s ahead of this host's clock"}},
  };
}

TEST(SweepCycle, HandlesEachPdaByItsRecordAndTheRunnersAnswer) {
  for (const CycleCase& c : cycle_cases()) {
    SCOPED_TRACE(c.name);
    test_support::LogCapture logs({kServiceTarget});
    FakeDeposits deposits;
    deposits.result = c.discovered;
    FakePosts posts;
    posts.records = c.records;
    posts.failing_writes = c.failing_writes;
    FakeRunner runner;
    runner.unreachable = c.unreachable;
    runner.bodies = c.bodies;
    ManualClock clock;
    SweepCycle cycle(deposits, posts, runner, clock);

    test_support::run_awaitable(cycle.run_once());

    EXPECT_THAT(runner.posted, ElementsAreArray(c.expected_posts));
    EXPECT_THAT(posts.writes, ElementsAreArray(c.expected_writes));
    EXPECT_THAT(logs.lines_at(spdlog::level::info), ElementsAreArray(c.expected_info));
    EXPECT_THAT(logs.lines_at(spdlog::level::warn), ElementsAreArray(c.expected_warnings));
    EXPECT_THAT(clock.pauses, IsEmpty());
  }
}

// A dry run looks up as usual; a due PDA is only logged and reported, never posted or written.
TEST(SweepCycle, ADryRunSendsNothingForADuePda) {
  test_support::LogCapture logs({kServiceTarget});
  FakeDeposits deposits;
  deposits.result = std::vector<std::string>{"A", "B"};
  FakePosts posts;
  posts.records = {{"B", record("rb", kNow - 10)}};
  FakeRunner runner;
  ManualClock clock;
  RecordingObserver observer;
  SweepCycle cycle(deposits, posts, runner, clock, {.dry_run = true, .observer = &observer});

  test_support::run_awaitable(cycle.run_once());

  EXPECT_THAT(posts.lookups, ElementsAre("A", "B"));
  EXPECT_THAT(runner.posted, IsEmpty());
  EXPECT_THAT(posts.writes, IsEmpty());
  EXPECT_THAT(logs.lines(), ElementsAre("Deposits to sweep: 2", "Would sweep A",
                                        "Skipping B because it was posted within 4 hours"));
  EXPECT_THAT(observer.events, Contains("would sweep"));
}

TEST(SweepCycle, PausesAMinuteAfterEveryCycleUntilAStopEndsAPause) {
  test_support::LogCapture logs({kServiceTarget});
  FakeDeposits deposits;
  deposits.result = fail("error sending request");
  FakePosts posts;
  FakeRunner runner;
  StopState stop;
  ManualClock clock;
  clock.stop = &stop;
  clock.stop_in_pause = 3;
  SweepCycle cycle(deposits, posts, runner, clock, {.stop = &stop});

  test_support::run_awaitable(cycle.run_until_stopped());

  EXPECT_EQ(deposits.calls, 3);
  EXPECT_THAT(clock.pauses, ElementsAre(std::chrono::seconds(60), std::chrono::seconds(60),
                                        std::chrono::seconds(60)));
  EXPECT_THAT(logs.lines_at(spdlog::level::warn),
              ElementsAre("Failed to fetch deposit requests: error sending request",
                          "Failed to fetch deposit requests: error sending request",
                          "Failed to fetch deposit requests: error sending request"));
}

// The PDA in hand when the stop arrives is finished, its answer recorded; the next is never
// looked up, and no pause or further cycle follows.
TEST(SweepCycle, AStopFinishesThePdaInHandAndTakesNoOther) {
  test_support::LogCapture logs({kServiceTarget});
  FakeDeposits deposits;
  deposits.result = std::vector<std::string>{"A", "B", "C"};
  FakePosts posts;
  StopState stop;
  FakeRunner runner;
  runner.stop = &stop;
  runner.stop_at = "B";
  ManualClock clock;
  SweepCycle cycle(deposits, posts, runner, clock, {.stop = &stop});

  test_support::run_awaitable(cycle.run_until_stopped());

  EXPECT_THAT(posts.lookups, ElementsAre("A", "B"));
  EXPECT_THAT(runner.posted, ElementsAre("A", "B"));
  EXPECT_THAT(posts.writes,
              ElementsAre(Write{"A", std::nullopt, kNow}, Write{"B", std::nullopt, kNow}));
  EXPECT_THAT(clock.pauses, IsEmpty());
  EXPECT_EQ(deposits.calls, 1);
}

// Two cycles, the first with every outcome a PDA can have, the second with a failed discovery.
void run_every_outcome(CycleObserver& observer) {
  test_support::LogCapture logs({kServiceTarget});
  FakeDeposits deposits;
  deposits.result = std::vector<std::string>{"A", "B", "C", "D", "E", "F"};
  FakePosts posts;
  posts.records = {{"B", record("rb", kNow - 10)},
                   {"F", record("rf", kNow + 600)},
                   {"C", std::unexpected(Error{"PocketBase lookup failed for pda=C", {}})}};
  posts.failing_writes = {"E"};
  FakeRunner runner;
  runner.unreachable = {"D"};
  runner.statuses = {{"E", 503}};
  ManualClock clock;
  SweepCycle cycle(deposits, posts, runner, clock, {.observer = &observer});

  test_support::run_awaitable(cycle.run_once());
  deposits.result = fail("error sending request");
  test_support::run_awaitable(cycle.run_once());
}

TEST(SweepCycle, ReportsEveryExchangeAndItsOutcomeToTheObserver) {
  RecordingObserver observer;
  run_every_outcome(observer);
  EXPECT_THAT(observer.events,
              ElementsAre("exchange", "discovered 6",                                       //
                          "exchange", "looked up", "exchange", "answered 200", "exchange",  // A
                          "recorded",                                                       //
                          "exchange", "looked up", "skipped",                               // B
                          "exchange", "read failed",                                        // C
                          "exchange", "looked up", "exchange", "not sent",                  // D
                          "exchange", "looked up", "exchange", "answered 503", "exchange",  // E
                          "write failed",                                                   //
                          "exchange", "looked up", "ahead of clock", "skipped", "cycle",    // F
                          // E was answered: its record is written again, though nothing is
                          // listed.
                          "exchange", "discovery failed", "exchange", "write failed", "cycle"));
}

TEST(SweepCycle, AFanOutHandsEveryReportToEachOfItsObservers) {
  RecordingObserver alone;
  run_every_outcome(alone);
  RecordingObserver first;
  RecordingObserver second;
  ObserverFanOut both{&first, &second};
  run_every_outcome(both);
  EXPECT_EQ(first.events, alone.events);
  EXPECT_EQ(second.events, alone.events);
}

// A warning shows the top-level message; the causes beneath it follow on a debug line of their
// own target.
TEST(SweepCycle, FollowsAStoreWarningWithItsCausesAtDebugLevel) {
  test_support::LogCapture logs({kServiceTarget, kCauseTarget});
  FakeDeposits deposits;
  deposits.result = std::vector<std::string>{"A", "B"};
  FakePosts posts;
  posts.records = {{"A", std::unexpected(Error{"failed PocketBase lookup for pda=A",
                                               {"SSL peer certificate or SSH remote key was not OK",
                                                "unable to get local issuer certificate"}})},
                   {"B", std::unexpected(Error{"PocketBase lookup failed for pda=B", {}})}};
  FakeRunner runner;
  ManualClock clock;
  SweepCycle cycle(deposits, posts, runner, clock);

  test_support::run_awaitable(cycle.run_once());

  using Level = spdlog::level::level_enum;
  EXPECT_THAT(logs.messages(),
              ElementsAre(test_support::CapturedLog{Level::info, "quillon", "Deposits to sweep: 2"},
                          test_support::CapturedLog{
                              Level::warn, "quillon",
                              "Failed to read PocketBase state for A: failed PocketBase lookup "
                              "for pda=A"},
                          test_support::CapturedLog{
                              Level::debug, "quillon::cause",
                              "caused by: SSL peer certificate or SSH remote key was not OK: "
                              "unable to get local issuer certificate"},
                          test_support::CapturedLog{
                              Level::warn, "quillon",
                              "Failed to read PocketBase state for B: PocketBase lookup failed "
                              "for pda=B"}));
}

// Peers that give way at every step, so that the PDAs in hand interleave as they do over a
// network. They share one trace of what happened, in order.
boost::asio::awaitable<void> give_way() {
  co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
}

struct Trace {
  std::vector<std::string> steps;  // "lookup A", "post A", "write A"
  int in_hand = 0;
  int most_in_hand = 0;
};

class InterleavingPosts final : public PostStore {
 public:
  explicit InterleavingPosts(Trace& trace) : trace_(trace) {}
  std::set<std::string> failing_lookups;
  // Lookups that meet a refused token on their way, as the record store warns of it.
  std::set<std::string> renewing_lookups;

  boost::asio::awaitable<Result<std::optional<PostRecord>>> get_existing_post_record(
      const std::string& pda, WarningSink& warnings) override {
    trace_.most_in_hand = std::max(trace_.most_in_hand, ++trace_.in_hand);
    trace_.steps.push_back("lookup " + pda);
    if (renewing_lookups.contains(pda))
      warnings.warn("PocketBase request returned 401 Unauthorized");
    co_await give_way();
    if (failing_lookups.contains(pda)) {
      --trace_.in_hand;
      co_return fail("PocketBase lookup failed for pda=" + pda);
    }
    auto found = records_.find(pda);
    if (found == records_.end()) co_return std::optional<PostRecord>();
    --trace_.in_hand;  // a recent record: skipped
    co_return found->second;
  }

  boost::asio::awaitable<Result<void>> upsert_post_record(const std::string& pda,
                                                          const std::optional<std::string>&,
                                                          std::int64_t posted_unix,
                                                          WarningSink&) override {
    trace_.steps.push_back("write " + pda);
    co_await give_way();
    records_[pda] = PostRecord{"r-" + pda, posted_unix};
    --trace_.in_hand;
    co_return Result<void>();
  }

 private:
  Trace& trace_;
  std::map<std::string, PostRecord> records_;
};

class InterleavingRunner final : public SweepRunner {
 public:
  explicit InterleavingRunner(Trace& trace) : trace_(trace) {}
  std::set<std::string> unreachable;
  StopState* stop = nullptr;
  std::string stop_at;

  boost::asio::awaitable<RunnerOutcome> request_sweep(const std::string& pda,
                                                      const std::string&) override {
    trace_.steps.push_back("post " + pda);
    if (stop != nullptr && pda == stop_at) stop->request();
    for (int i = 0; i < 3; ++i)
      co_await give_way();
    if (unreachable.contains(pda)) {
      --trace_.in_hand;
      co_return std::unexpected("Couldn't connect to server");
    }
    co_return RunnerAnswer{.status = 200, .body = pda};
  }

 private:
  Trace& trace_;
};

std::vector<std::string> numbered_pdas(int count) {
  std::vector<std::string> pdas;
  for (int i = 0; i < count; ++i)
    pdas.push_back("P" + std::to_string(i));
  return pdas;
}

// The steps of `pda` in `trace`, in order.
std::vector<std::string> steps_of(const Trace& trace, const std::string& pda) {
  std::vector<std::string> steps;
  for (const std::string& step : trace.steps) {
    if (step.substr(step.find(' ') + 1) == pda) steps.push_back(step.substr(0, step.find(' ')));
  }
  return steps;
}

TEST(ConcurrentCycle, KeepsAtMostNPdasInHandEachWithItsStepsInOrderAndItsLinesTogether) {
  for (const int concurrency : {1, 2, 4, 8}) {
    SCOPED_TRACE(concurrency);
    test_support::LogCapture logs({kServiceTarget});
    Trace trace;
    FakeDeposits deposits;
    deposits.result = numbered_pdas(20);
    InterleavingPosts posts(trace);
    InterleavingRunner runner(trace);
    ManualClock clock;
    SweepCycle cycle(deposits, posts, runner, clock, {.concurrency = concurrency});

    test_support::run_awaitable(cycle.run_once());

    EXPECT_EQ(trace.most_in_hand, concurrency);
    std::vector<std::string> expected_lines = {"Deposits to sweep: 20"};
    for (const std::string& pda : numbered_pdas(20)) {
      EXPECT_THAT(steps_of(trace, pda), ElementsAre("lookup", "post", "write")) << pda;
    }
    // Each PDA's lines come as one block; the blocks may come in any order.
    const std::vector<std::string> lines = logs.lines_at(spdlog::level::info);
    ASSERT_EQ(lines.size(), 1u + 3 * 20);
    EXPECT_EQ(lines[0], "Deposits to sweep: 20");
    std::set<std::string> blocks;
    for (std::size_t i = 1; i + 2 < lines.size(); i += 3) {
      ASSERT_THAT(lines[i], ::testing::StartsWith("To sweep: "));
      const std::string pda = lines[i].substr(std::string("To sweep: ").size());
      EXPECT_EQ(lines[i + 1], "Status: 200 OK");
      EXPECT_EQ(lines[i + 2], "Body: " + pda);
      blocks.insert(pda);
    }
    EXPECT_EQ(blocks.size(), 20u);
  }
}

// A PDA listed twice is never in hand twice: the second waits for the first, then finds the
// record the first wrote and is skipped.
TEST(ConcurrentCycle, APdaListedTwiceWaitsForItsFirstHandling) {
  test_support::LogCapture logs({kServiceTarget});
  Trace trace;
  FakeDeposits deposits;
  deposits.result = std::vector<std::string>{"A", "B", "A", "C"};
  InterleavingPosts posts(trace);
  InterleavingRunner runner(trace);
  ManualClock clock;
  SweepCycle cycle(deposits, posts, runner, clock, {.concurrency = 4});

  test_support::run_awaitable(cycle.run_once());

  EXPECT_THAT(steps_of(trace, "A"), ElementsAre("lookup", "post", "write", "lookup"));
  EXPECT_THAT(logs.lines_at(spdlog::level::info),
              Contains("Skipping A because it was posted within 4 hours"));
}

// One PDA's failures and warnings stay with it: the others go on, and a warning the store meets
// for a PDA stays in that PDA's block, ahead of its other lines.
TEST(ConcurrentCycle, AFailureOfOnePdaLeavesTheOthersUntouched) {
  test_support::LogCapture logs({kServiceTarget});
  Trace trace;
  FakeDeposits deposits;
  deposits.result = numbered_pdas(6);
  InterleavingPosts posts(trace);
  posts.failing_lookups = {"P1"};
  posts.renewing_lookups = {"P2"};
  InterleavingRunner runner(trace);
  runner.unreachable = {"P3"};
  ManualClock clock;
  SweepCycle cycle(deposits, posts, runner, clock, {.concurrency = 3});

  test_support::run_awaitable(cycle.run_once());

  EXPECT_THAT(steps_of(trace, "P1"), ElementsAre("lookup"));
  EXPECT_THAT(steps_of(trace, "P3"), ElementsAre("lookup", "post"));
  for (const std::string pda : {"P0", "P2", "P4", "P5"})
    EXPECT_THAT(steps_of(trace, pda), ElementsAre("lookup", "post", "write")) << pda;
  EXPECT_THAT(logs.lines_at(spdlog::level::warn),
              ::testing::UnorderedElementsAre(
                  "Failed to read PocketBase state for P1: PocketBase lookup failed for pda=P1",
                  "Failed to POST sweep request: Couldn't connect to server",
                  "PocketBase request returned 401 Unauthorized"));
  const std::vector<std::string> lines = logs.lines();
  const auto warning = std::ranges::find(lines, "PocketBase request returned 401 Unauthorized");
  ASSERT_NE(warning, lines.end());
  EXPECT_THAT(std::vector<std::string>(warning + 1, std::min(warning + 4, lines.end())),
              ElementsAre("To sweep: P2", "Status: 200 OK", "Body: P2"));
}

// A stop in the middle of a cycle takes no new PDA; every PDA in hand is finished and recorded.
TEST(ConcurrentCycle, AStopFinishesEveryPdaInHandAndTakesNoOther) {
  test_support::LogCapture logs({kServiceTarget});
  Trace trace;
  FakeDeposits deposits;
  deposits.result = numbered_pdas(10);
  InterleavingPosts posts(trace);
  StopState stop;
  InterleavingRunner runner(trace);
  runner.stop = &stop;
  runner.stop_at = "P1";
  ManualClock clock;
  SweepCycle cycle(deposits, posts, runner, clock, {.concurrency = 3, .stop = &stop});

  test_support::run_awaitable(cycle.run_until_stopped());

  for (const std::string pda : {"P0", "P1", "P2"})
    EXPECT_THAT(steps_of(trace, pda), ElementsAre("lookup", "post", "write")) << pda;
  for (const std::string pda : {"P3", "P4", "P9"})
    EXPECT_THAT(steps_of(trace, pda), IsEmpty());
  EXPECT_THAT(clock.pauses, IsEmpty());
}

// A record store that reads many records at once, sharing the trace with the runner: a read
// together is the step "read A B", a read alone "lookup A", the read of the recent records
// "read recent".
class BatchPosts final : public PostStore {
 public:
  explicit BatchPosts(Trace& trace) : trace_(trace) {}
  std::map<std::string, PostRecord> records;
  std::set<std::string> failing_reads;  // a read of any of them fails
  bool failing_recent_read = false;
  // Records whose stored time is a recent fraction: PocketBase's filter finds them, and they
  // read as records without a time.
  std::set<std::string> recent_fractions;

  boost::asio::awaitable<Result<std::optional<PostRecord>>> get_existing_post_record(
      const std::string& pda, WarningSink&) override {
    trace_.steps.push_back("lookup " + pda);
    co_await give_way();
    co_return find(pda);
  }

  boost::asio::awaitable<Result<PostRecords>> get_existing_post_records(
      std::span<const std::string> pdas, WarningSink&) override {
    std::string step = "read";
    for (const std::string& pda : pdas)
      step += " " + pda;
    trace_.steps.push_back(step);
    co_await give_way();
    PostRecords found;
    for (const std::string& pda : pdas) {
      if (failing_reads.contains(pda)) co_return fail("PocketBase lookup failed for " + step);
      if (auto record = find(pda)) found.emplace(pda, *record);
    }
    co_return found;
  }

  boost::asio::awaitable<Result<PostRecords>> get_recent_post_records(std::int64_t since_unix,
                                                                      WarningSink&) override {
    trace_.steps.push_back("read recent");
    co_await give_way();
    if (failing_recent_read) co_return fail("PocketBase lookup failed for records posted since");
    PostRecords found;
    for (const auto& [pda, record] : records) {
      const std::int64_t time = record.last_posted_unix.value_or(since_unix - 1);
      if (time >= since_unix || recent_fractions.contains(pda)) found.emplace(pda, record);
    }
    co_return found;
  }

  boost::asio::awaitable<Result<void>> upsert_post_record(
      const std::string& pda, const std::optional<std::string>& record_id, std::int64_t posted_unix,
      WarningSink&) override {
    trace_.steps.push_back("write " + pda + (record_id ? " to " + *record_id : ""));
    co_await give_way();
    records[pda] = PostRecord{record_id.value_or("r-" + pda), posted_unix};
    co_return Result<void>();
  }

 private:
  std::optional<PostRecord> find(const std::string& pda) const {
    const auto found = records.find(pda);
    if (found == records.end()) return std::nullopt;
    return found->second;
  }

  Trace& trace_;
};

struct BatchRun {
  Trace trace;
  std::vector<std::string> info;
  std::vector<std::string> warnings;
  std::vector<std::string> events;
};

// One cycle over `pdas` against a store that holds `records`, as `prepare` leaves it.
BatchRun run_with_store(
    const std::vector<std::string>& pdas, std::map<std::string, PostRecord> records,
    CycleSettings settings, const std::function<void(BatchPosts&)>& prepare = [](BatchPosts&) {}) {
  test_support::LogCapture logs({kServiceTarget});
  BatchRun run;
  FakeDeposits deposits;
  deposits.result = pdas;
  BatchPosts posts(run.trace);
  posts.records = std::move(records);
  prepare(posts);
  InterleavingRunner runner(run.trace);
  ManualClock clock;
  RecordingObserver observer;
  settings.observer = &observer;
  SweepCycle cycle(deposits, posts, runner, clock, settings);
  test_support::run_awaitable(cycle.run_once());
  run.info = logs.lines_at(spdlog::level::info);
  run.warnings = logs.lines_at(spdlog::level::warn);
  run.events = std::move(observer.events);
  return run;
}

// One cycle over `pdas` with C recent (posted a minute ago) and B holding an old record.
BatchRun run_batched(const std::vector<std::string>& pdas, CycleSettings settings,
                     std::set<std::string> failing_reads = {}) {
  return run_with_store(
      pdas, {{"B", PostRecord{"rb", kNow - 20000}}, {"C", PostRecord{"rc", kNow - 60}}}, settings,
      [&](BatchPosts& posts) { posts.failing_reads = std::move(failing_reads); });
}

// In hand one at a time, the batch is read first and its PDAs then handled in list order from
// that answer; a PDA the batch named before is read alone at its turn, after the first turn's
// write; the last batch, of one, is read as a batch too. Reading alone is what one per batch
// still does, request for request.
TEST(BatchedCycle, ReadsEachBatchAheadAndHandlesItsPdasInOrderFromTheAnswer) {
  const std::vector<std::string> pdas = {"A", "B", "A", "C", "D", "E", "F"};
  struct Case {
    int lookup_batch;
    std::vector<std::string> steps;
  };
  const Case cases[] = {
      {3,
       {"read A B", "post A", "write A", "post B", "write B to rb", "lookup A",  //
        "read C D E", "post D", "write D", "post E", "write E",                  //
        "read F", "post F", "write F"}},
      {1,
       {"lookup A", "post A", "write A", "lookup B", "post B", "write B to rb", "lookup A",
        "lookup C", "lookup D", "post D", "write D", "lookup E", "post E", "write E", "lookup F",
        "post F", "write F"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lookup_batch);
    const BatchRun run = run_batched(pdas, {.lookup_batch = c.lookup_batch});
    EXPECT_THAT(run.trace.steps, ElementsAreArray(c.steps));
    EXPECT_THAT(run.info,
                ElementsAre("Deposits to sweep: 7", "To sweep: A", "Status: 200 OK", "Body: A",
                            "To sweep: B", "Status: 200 OK", "Body: B",
                            "Skipping A because it was posted within 4 hours",
                            "Skipping C because it was posted within 4 hours", "To sweep: D",
                            "Status: 200 OK", "Body: D", "To sweep: E", "Status: 200 OK", "Body: E",
                            "To sweep: F", "Status: 200 OK", "Body: F"));
    EXPECT_THAT(run.warnings, IsEmpty());
  }
}

// However the batches and the PDAs in hand interleave, a PDA listed twice is posted once: its
// second listing, in the same batch or another, finds the record the first one wrote.
TEST(BatchedCycle, PostsAPdaListedTwiceOnceWhateverBatchesHoldItsListings) {
  const std::vector<std::string> pdas = {"A", "B", "D", "A", "E", "B", "F", "G", "D", "H"};
  for (const int concurrency : {1, 2, 4}) {
    for (const int lookup_batch : {2, 3, 4, 500}) {
      SCOPED_TRACE(std::to_string(concurrency) + " in hand, batches of " +
                   std::to_string(lookup_batch));
      const BatchRun run =
          run_batched(pdas, {.concurrency = concurrency, .lookup_batch = lookup_batch});
      std::multiset<std::string> posted;
      for (const std::string& step : run.trace.steps) {
        if (step.starts_with("post ")) posted.insert(step.substr(5));
      }
      EXPECT_THAT(posted, ::testing::UnorderedElementsAre("A", "B", "D", "E", "F", "G", "H"));
      for (const std::string pda : {"A", "B", "D"}) {
        EXPECT_THAT(run.info,
                    Contains("Skipping " + pda + " because it was posted within 4 hours"));
      }
    }
  }
}

// A read that fails gives each PDA of its batch the usual warning, and the cycle goes on.
TEST(BatchedCycle, AFailedReadWarnsForEachPdaOfItsBatchAndTheOthersGoOn) {
  const BatchRun run = run_batched({"A", "D", "E", "F"}, {.lookup_batch = 2}, {"D"});
  const std::string failure = ": PocketBase lookup failed for read A D";
  EXPECT_THAT(run.warnings, ElementsAre("Failed to read PocketBase state for A" + failure,
                                        "Failed to read PocketBase state for D" + failure));
  EXPECT_THAT(run.trace.steps,
              ElementsAre("read A D", "read E F", "post E", "write E", "post F", "write F"));
  EXPECT_THAT(run.events, ElementsAre("exchange", "discovered 4", "exchange", "read failed",
                                      "read failed", "exchange", "looked up", "exchange",
                                      "answered 200", "exchange", "recorded", "looked up",
                                      "exchange", "answered 200", "exchange", "recorded", "cycle"));
}

// Only this shard's PDAs are counted, read and handled.
TEST(BatchedCycle, HandlesOnlyThePdasOfItsShard) {
  std::vector<std::string> pdas;
  for (int seed = 0; seed < 30; ++seed)
    pdas.push_back(test_support::key_text(seed));
  for (const int lookup_batch : {1, 4}) {
    std::set<std::string> handled_by_all;
    for (std::uint32_t index = 0; index < 3; ++index) {
      const Shard shard{index, 3};
      const BatchRun run = run_batched(pdas, {.lookup_batch = lookup_batch, .shard = shard});
      std::vector<std::string> posted;
      for (const std::string& step : run.trace.steps) {
        if (step.starts_with("post ")) posted.push_back(step.substr(5));
      }
      std::vector<std::string> held;
      std::ranges::copy_if(pdas, std::back_inserter(held),
                           [&](const std::string& pda) { return shard.holds(pda); });
      EXPECT_THAT(posted, ElementsAreArray(held));
      ASSERT_FALSE(run.info.empty());
      EXPECT_EQ(run.info.front(), "Deposits to sweep: " + std::to_string(held.size()));
      EXPECT_LT(held.size(), pdas.size());
      handled_by_all.insert(posted.begin(), posted.end());
    }
    EXPECT_EQ(handled_by_all, std::set<std::string>(pdas.begin(), pdas.end()));
  }
}

// What a cycle decided, whatever the order of its PDAs' handling: the PDAs posted, the records
// written, and the skip lines.
struct Decisions {
  std::multiset<std::string> posts;
  std::multiset<std::string> writes;
  std::multiset<std::string> skips;
  std::multiset<std::string> dated_ahead;
  friend bool operator==(const Decisions&, const Decisions&) = default;
};

void PrintTo(const Decisions& decisions, std::ostream* os) {
  *os << ::testing::PrintToString(decisions.posts) << " "
      << ::testing::PrintToString(decisions.writes) << " "
      << ::testing::PrintToString(decisions.skips) << " "
      << ::testing::PrintToString(decisions.dated_ahead);
}

Decisions decisions_of(const BatchRun& run) {
  Decisions decisions;
  for (const std::string& step : run.trace.steps) {
    if (step.starts_with("post ")) decisions.posts.insert(step.substr(5));
    if (step.starts_with("write ")) decisions.writes.insert(step.substr(6));
  }
  for (const std::string& line : run.info) {
    if (line.starts_with("Skipping ")) decisions.skips.insert(line);
  }
  for (const std::string& line : run.warnings) {
    if (line.starts_with("Record of ")) decisions.dated_ahead.insert(line);
  }
  return decisions;
}

// The PDAs whose records were read by a lookup or a read together.
std::set<std::string> looked_up(const BatchRun& run) {
  std::set<std::string> pdas;
  for (const std::string& step : run.trace.steps) {
    if (!step.starts_with("lookup ") && !(step.starts_with("read ") && step != "read recent")) {
      continue;
    }
    std::istringstream words(step.substr(step.find(' ') + 1));
    for (std::string pda; words >> pda;)
      pdas.insert(pda);
  }
  return pdas;
}

// Reading the recent records first changes which reads are made, never a decision: for the same
// store and list, every way of reading skips, posts and writes the same as a lookup per PDA, and
// a PDA found among the recent records is not looked up.
TEST(RecentRecords, DecideAsALookupPerPdaDoes) {
  struct Case {
    std::string name;
    std::vector<std::string> pdas;
    std::map<std::string, PostRecord> records;
    std::function<void(BatchPosts&)> prepare = [](BatchPosts&) {};
    // Listed once and found among the recent records, so never looked up.
    std::set<std::string> found_recent;
  };
  const std::vector<Case> cases = {
      {.name = "recent, old and no records, with records of PDAs no longer listed",
       .pdas = {"A", "B", "C", "D", "E", "F", "G", "H"},
       .records = {{"A", {"ra", kNow - 60}},
                   {"B", {"rb", kNow - 20000}},
                   {"D", {"rd", kNow - 14399}},
                   {"E", {"re", kNow - 14400}},  // at the edge: found, and due
                   {"F", {"rf", kNow + 3600}},   // dated ahead: warned of, and skipped
                   {"G", {"rg", std::nullopt}},
                   {"H", {"rh", kNow + 300}},  // within clock skew: skipped only
                   {"X", {"rx", kNow - 5}},
                   {"Y", {"ry", kNow - 7}}},
       .found_recent = {"A", "D", "E", "F", "H"}},
      {.name = "listed twice, recent or not",
       .pdas = {"A", "B", "A", "C", "B", "A"},
       .records = {{"A", {"ra", kNow - 60}}, {"C", {"rc", kMin}}}},
      {.name = "a recent fraction is found and reads as a record without time",
       .pdas = {"A", "B"},
       .records = {{"A", {"ra", std::nullopt}}, {"B", {"rb", kNow - 1}}},
       .prepare = [](BatchPosts& posts) { posts.recent_fractions = {"A"}; },
       .found_recent = {"A", "B"}},
      {.name = "every PDA recent",
       .pdas = {"A", "B", "C"},
       .records = {{"A", {"ra", kNow}}, {"B", {"rb", kNow - 1}}, {"C", {"rc", kNow - 2}}},
       .found_recent = {"A", "B", "C"}},
      {.name = "the recent read fails: every PDA is looked up",
       .pdas = {"A", "B", "C"},
       .records = {{"A", {"ra", kNow - 60}}, {"B", {"rb", kNow - 20000}}},
       .prepare = [](BatchPosts& posts) { posts.failing_recent_read = true; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const BatchRun reference = run_with_store(c.pdas, c.records, {}, c.prepare);
    const Decisions expected = decisions_of(reference);
    EXPECT_FALSE(expected.posts.empty() && expected.skips.empty());
    if (c.records.contains("F")) {
      EXPECT_THAT(expected.dated_ahead, ElementsAre("Record of F has last_posted_unix 1800003600, "
                                                    "3600 s ahead of this host's clock"));
    }
    for (const int concurrency : {1, 3}) {
      for (const int lookup_batch : {1, 2, 67}) {
        SCOPED_TRACE(std::to_string(concurrency) + " in hand, batches of " +
                     std::to_string(lookup_batch));
        for (const bool recent_records : {false, true}) {
          const BatchRun run = run_with_store(c.pdas, c.records,
                                              {.concurrency = concurrency,
                                               .lookup_batch = lookup_batch,
                                               .recent_records = recent_records},
                                              c.prepare);
          EXPECT_EQ(decisions_of(run), expected) << "recent records " << recent_records;
          if (concurrency == 1) EXPECT_EQ(run.info, reference.info);
          if (!recent_records) continue;
          EXPECT_EQ(run.trace.steps.front(), "read recent");
          for (const std::string& pda : c.found_recent)
            EXPECT_FALSE(looked_up(run).contains(pda)) << pda;
        }
      }
    }
  }
}

// A failed read of the recent records is one warning, naming what could not be read; every PDA
// is then looked up as usual, and nothing is posted that its lookup does not make due.
TEST(RecentRecords, AFailedReadIsOneWarningAndEveryPdaIsLookedUp) {
  const BatchRun run = run_with_store({"A", "B"}, {{"A", {"ra", kNow - 60}}},
                                      {.lookup_batch = 2, .recent_records = true},
                                      [](BatchPosts& posts) { posts.failing_recent_read = true; });
  EXPECT_THAT(run.warnings, ElementsAre("Failed to read PocketBase state for the records posted "
                                        "since 1799985600: PocketBase lookup failed for records "
                                        "posted since"));
  EXPECT_THAT(run.trace.steps, ElementsAre("read recent", "read A B", "post B", "write B"));
  EXPECT_THAT(run.events, ElementsAre("exchange", "discovered 2", "exchange", "read failed",
                                      "exchange", "looked up", "skipped", "looked up", "exchange",
                                      "answered 200", "exchange", "recorded", "cycle"));
}

// With nothing listed there is nothing to look for: the recent records are not read.
TEST(RecentRecords, AreNotReadWhenNoPdaIsListed) {
  const BatchRun run = run_with_store({}, {{"A", {"ra", kNow - 60}}}, {.recent_records = true});
  EXPECT_THAT(run.trace.steps, IsEmpty());
  EXPECT_THAT(run.info, ElementsAre("Deposits to sweep: 0"));
}

}  // namespace
}  // namespace quillon
