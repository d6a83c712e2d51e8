#include "checker.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

namespace quillon::chaos {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

constexpr std::int64_t kStart = 1'700'000'000;

Millis ms(long count) {
  return Millis(count);
}

// A run of one daemon process with cycles starting at 1, 2, 3 and 4 s, no fault, and three
// open deposit requests: A posted twice (at 1.1 s and 2.1 s), C posted once, B never, and B
// closed at 3.5 s, after a whole healthy cycle.
Evidence two_receipts_of_a_and_none_of_b() {
  Evidence evidence{.journal = true, .started_unix = kStart, .ended_unix = kStart + 600};
  evidence.daemons.push_back(
      {.started = ms(0), .cycles = {ms(1000), ms(2000), ms(3000), ms(4000)}});
  evidence.listings = {{.pda = "A", .opened = ms(0)},
                       {.pda = "B", .opened = ms(0), .closed = ms(3500)},
                       {.pda = "C", .opened = ms(0)}};
  evidence.receipts = {
      {.pda = "A", .at = ms(1100)}, {.pda = "C", .at = ms(1200)}, {.pda = "A", .at = ms(2100)}};
  evidence.exchanges = {{.pda = "A", .arrived = ms(1050), .done = ms(1150)},
                        {.pda = "C", .arrived = ms(1180), .done = ms(1250)},
                        {.pda = "A", .arrived = ms(2050), .done = ms(2150)}};
  evidence.writes = {{"A", ms(1155)}, {"C", ms(1255)}, {"A", ms(2155)}};
  evidence.landed = {{"C", ms(1260)}, {"A", ms(2160)}};
  evidence.records = {{"A", kStart + 2}, {"C", kStart + 1}};
  return evidence;
}

TEST(ChaosChecker, ReportsAnUnexplainedDoubleAndALostPda) {
  const Evidence evidence = two_receipts_of_a_and_none_of_b();
  const Verdict verdict = check(evidence);
  EXPECT_THAT(verdict.doubled, ElementsAre("A"));
  EXPECT_THAT(verdict.lost, ElementsAre("B"));
  EXPECT_EQ(verdict.explained, 0u);
  EXPECT_EQ(verdict.posts, 3u);
  EXPECT_EQ(verdict.healthy_cycles, 3u);
  EXPECT_FALSE(verdict.passed());
  const std::string table = report(evidence, verdict);
  EXPECT_THAT(table, HasSubstr("doubled: A\n"));
  EXPECT_THAT(table, HasSubstr("lost: B\n"));
}

TEST(ChaosChecker, ADoubleAfterALostAnswerIsExplained) {
  Evidence evidence = two_receipts_of_a_and_none_of_b();
  evidence.exchanges[0].answer_lost = true;
  evidence.listings[1].closed = ms(500);  // B closed before any cycle: not owed
  // The repeat carried the first post's key: the runner replayed its answer.
  evidence.receipts[0].key = evidence.receipts[2].key = "ka";
  evidence.receipts[2].executed = false;
  const Verdict verdict = check(evidence);
  EXPECT_THAT(verdict.doubled, IsEmpty());
  EXPECT_EQ(verdict.explained, 1u);
  EXPECT_THAT(verdict.doubled_effects, IsEmpty());
  EXPECT_EQ(verdict.replayed, 1u);
  EXPECT_THAT(verdict.lost, IsEmpty());
  EXPECT_TRUE(verdict.passed());
}

TEST(ChaosChecker, ADaemonEndExplainsADoubleOnlyWhereNothingCouldHaveKeptThePost) {
  struct Case {
    const char* name;
    bool journal;
    DaemonEnd end;
    std::optional<RecordWrite> landed;  // a landing of A's first record
    bool explained;
  };
  const std::vector<Case> cases{
      {"killed while the request was at the runner", true, {ms(1100), Ending::kKill}, {}, true},
      {"killed before the record write was sent", true, {ms(1152), Ending::kKill}, {}, true},
      {"killed after the record write was sent", true, {ms(1157), Ending::kKill}, {}, false},
      {"killed after the answer, journal kept it", true, {ms(1500), Ending::kKill}, {}, false},
      {"killed after the answer, no journal", false, {ms(1500), Ending::kKill}, {}, true},
      {"killed after the record landed",
       false,
       {ms(1500), Ending::kKill},
       {{"A", ms(1300)}},
       false},
      {"stopped after the answer, no journal", false, {ms(1500), Ending::kTerm}, {}, true},
      {"stopped after the answer, journal kept it", true, {ms(1500), Ending::kTerm}, {}, false},
      {"crashed while the request was at the runner", true, {ms(1100), Ending::kCrash}, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Evidence evidence = two_receipts_of_a_and_none_of_b();
    evidence.journal = c.journal;
    evidence.ends.push_back(c.end);
    if (c.landed) evidence.landed.push_back(*c.landed);
    const Verdict verdict = check(evidence);
    EXPECT_EQ(verdict.explained, c.explained ? 1u : 0u);
    EXPECT_EQ(verdict.doubled.size(), c.explained ? 0u : 1u);
  }
}

// A's second post repeats its first one's key (a replay) or carries a new one (a second
// execution): only a daemon end without a journal explains a second execution.
TEST(ChaosChecker, CountsTwoKeysExecutedForOnePdaAsADoubledEffect) {
  struct Case {
    const char* name;
    bool journal;
    bool answer_lost;
    std::optional<DaemonEnd> end;
    bool second_executed;
    std::size_t doubled_effects;
    std::size_t effects_explained;
  };
  const DaemonEnd kill_at_runner{ms(1100), Ending::kKill};
  const std::vector<Case> cases{
      {"the first key again after a lost answer", true, true, {}, false, 0, 0},
      {"a new key after a lost answer", true, true, {}, true, 1, 0},
      {"a new key after a lost answer, no journal", false, true, {}, true, 1, 0},
      {"the first key again after a kill, journal", true, false, kill_at_runner, false, 0, 0},
      {"a new key after a kill, journal", true, false, kill_at_runner, true, 1, 0},
      {"a new key after a kill, no journal", false, false, kill_at_runner, true, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Evidence evidence = two_receipts_of_a_and_none_of_b();
    evidence.journal = c.journal;
    evidence.listings[1].closed = ms(500);  // B is owed nothing
    evidence.exchanges[0].answer_lost = c.answer_lost;
    if (c.end) evidence.ends.push_back(*c.end);
    evidence.receipts[0].key = "k1";
    evidence.receipts[2].key = c.second_executed ? "k2" : "k1";
    evidence.receipts[2].executed = c.second_executed;
    const Verdict verdict = check(evidence);
    EXPECT_EQ(verdict.doubled_effects.size(), c.doubled_effects);
    EXPECT_EQ(verdict.effects_explained, c.effects_explained);
    EXPECT_EQ(verdict.replayed, c.second_executed ? 0u : 1u);
    EXPECT_THAT(verdict.doubled, IsEmpty());  // the second post itself is explained
    EXPECT_EQ(verdict.passed(), c.doubled_effects == 0);
    const std::string table = report(evidence, verdict);
    EXPECT_THAT(table, HasSubstr(fmt::format("doubled effects {:>7} (explained {})\n",
                                             c.doubled_effects, c.effects_explained)));
    EXPECT_THAT(table, HasSubstr(fmt::format("replayed {:>14}\n", verdict.replayed)));
    EXPECT_EQ(table.contains("doubled effects: A\n"), c.doubled_effects > 0);
  }
}

TEST(ChaosChecker, OwesAPostOnlyForACycleNoFaultTouched) {
  Evidence evidence = two_receipts_of_a_and_none_of_b();
  // B was listed from 0 to 3.5 s; a fault until 2.5 s (and its margin) leaves no cycle whole.
  evidence.faults.push_back({.kind = "pocketbase.stop", .from = ms(500), .to = ms(2500)});
  Verdict verdict = check(evidence);
  EXPECT_THAT(verdict.lost, IsEmpty());
  EXPECT_EQ(verdict.healthy_cycles, 0u);

  // A fault from 3.1 s leaves the first two cycles whole (0 to 2 s and 1 to 3 s); B was listed
  // through the first.
  evidence.faults[0] = {.kind = "pocketbase.stop", .from = ms(3100), .to = ms(3200)};
  verdict = check(evidence);
  EXPECT_THAT(verdict.lost, ElementsAre("B"));
  EXPECT_EQ(verdict.healthy_cycles, 2u);
}

TEST(ChaosChecker, ARecordFromBeforeTheRunDoesNotCount) {
  Evidence evidence = two_receipts_of_a_and_none_of_b();
  evidence.records["C"] = kStart - 4 * 3600;
  const Verdict verdict = check(evidence);
  EXPECT_THAT(verdict.lost, ElementsAre("B", "C"));
  EXPECT_THAT(verdict.unrecorded, ElementsAre("C"));
}

TEST(ChaosChecker, TortureCountsRepeatsTheirKeysExecutionsAndPostsWithoutARecord) {
  Evidence evidence = two_receipts_of_a_and_none_of_b();
  evidence.receipts.push_back({.pda = "D", .at = ms(3100)});
  TortureCount count = count_torture(evidence);
  EXPECT_EQ(count.posts, 4u);
  EXPECT_EQ(count.repeats, 1u);
  EXPECT_EQ(count.repeats_with_first_key, 0u);  // no key at all
  EXPECT_EQ(count.doubled_effects, 1u);
  EXPECT_EQ(count.unrecorded, 1u);

  // C repeated twice with its first key, once replayed and once while the first was in hand.
  evidence.receipts[1].key = "kc";
  evidence.receipts.push_back({.pda = "C", .at = ms(1300), .key = "kc", .executed = false});
  evidence.receipts.push_back({.pda = "C", .at = ms(1250), .key = "kc", .executed = false});
  evidence.receipts[0].key = "ka";
  evidence.receipts[2].key = "ka2";
  count = count_torture(evidence);
  EXPECT_EQ(count.repeats, 3u);
  EXPECT_EQ(count.repeats_with_first_key, 2u);
  EXPECT_EQ(count.doubled_effects, 1u);  // A's second key
}

}  // namespace
}  // namespace quillon::chaos
