// Posts the runner answered whose record did not land: remembered in memory, and through a
// restart in the post journal, so that no PDA is posted twice within 4 hours. And the keys of
// posts that got no answer, remembered the same way, so that their repeat carries the key.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <filesystem>
#include <fstream>

#include "cycle_fakes.hpp"
#include "quillon/cycle/cycle.hpp"
#include "quillon/cycle/repost_window.hpp"
#include "quillon/journal/journal_writer.hpp"
#include "quillon/journal/post_journal.hpp"
#include "quillon/logging/logging.hpp"
#include "test_support/log_capture.hpp"
#include "test_support/run_awaitable.hpp"
#include "text/file.hpp"

namespace quillon {
namespace {

using namespace cycle_fakes;
using journal::JournalChange;
using journal::JournalEntry;
using journal::JournalWriter;
using journal::PostJournal;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

class PendingCount final : public CycleObserver {
 public:
  std::vector<std::size_t> counts;
  void pending_records(std::size_t posts) override { counts.push_back(posts); }
};

class ExpiredCount final : public CycleObserver {
 public:
  std::size_t posts = 0;
  void post_expired() override { ++posts; }
};

// The peers of a cycle, its clock and its log.
struct CyclePeers {
  test_support::LogCapture logs{kServiceTarget};
  FakeDeposits deposits;
  FakePosts posts;
  FakeRunner runner;
  ManualClock clock;
};

// A cycle that lists A and B, whose store refuses every write of A's record.
struct RefusedWriteOfA : CyclePeers {
  RefusedWriteOfA() {
    deposits.result = std::vector<std::string>{"A", "B"};
    posts.failing_writes = {"A"};
  }
};

// A cycle that lists A, whose runner request gets no answer.
struct UnansweredA : CyclePeers {
  UnansweredA() {
    deposits.result = std::vector<std::string>{"A"};
    runner.unreachable = {"A"};
  }
};

class StateDir : public ::testing::Test {
 protected:
  StateDir() { std::filesystem::create_directories(dir_); }
  ~StateDir() override { std::filesystem::remove_all(dir_); }

  // One cycle of `peers` with the journal of the state directory, closed afterwards as a kill
  // would leave it.
  void cycle_with_journal(auto& peers) {
    auto opened = PostJournal::open(dir_);
    ASSERT_TRUE(opened) << opened.error().message;
    JournalWriter writer(std::move(*opened));
    SweepCycle cycle(peers.deposits, peers.posts, peers.runner, peers.clock, {.journal = &writer});
    test_support::run_awaitable(cycle.run_once());
  }

  std::filesystem::path dir_ = std::filesystem::temp_directory_path() /
                               ("quillon-state-" + std::to_string(::getpid()) + "-" +
                                ::testing::UnitTest::GetInstance()->current_test_info()->name());
};

// The first column of what `sql` selects from the journal file, read past the daemon's lock as
// an operator's tool would; NULL reads as "NULL".
std::vector<std::string> journal_column(const std::filesystem::path& dir, const char* sql) {
  sqlite3* database = nullptr;
  std::vector<std::string> values;
  const std::string file = (dir / PostJournal::kFileName).string();
  if (sqlite3_open_v2(file.c_str(), &database, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_exec(
        database, sql,
        [](void* into, int, char** row, char**) {
          static_cast<std::vector<std::string>*>(into)->emplace_back(row[0] ? row[0] : "NULL");
          return 0;
        },
        &values, nullptr);
  }
  sqlite3_close(database);
  return values;
}

std::vector<std::string> journal_pdas(const std::filesystem::path& dir) {
  return journal_column(dir, "SELECT pda FROM posts ORDER BY pda");
}

// "<pda> <key> <answered>" of each post in the journal file.
std::vector<std::string> journal_keys(const std::filesystem::path& dir) {
  return journal_column(dir,
                        "SELECT pda || ' ' || ifnull(idempotency_key, '-') || ' ' || answered "
                        "FROM posts ORDER BY pda");
}

// A version 4 UUID in lower case.
const ::testing::Matcher<const std::string&> kUuidV4 =
    ::testing::MatchesRegex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");

// One PDA in hand, and several with batched lookups.
struct Shape {
  int concurrency;
  int lookup_batch;
};
constexpr Shape kShapes[] = {{1, 1}, {4, 3}};

// Writes refused for three cycles: the runner hears of each PDA once, the records are written
// again at each listing, without a lookup, and land once the store takes writes again. Alone
// and with several in hand and batched lookups.
TEST(RememberedPosts, WritesRefusedForThreeCyclesPostEachPdaOnceAndTheRecordsLandLater) {
  for (const Shape shape : kShapes) {
    SCOPED_TRACE(shape.concurrency);
    test_support::LogCapture logs({kServiceTarget});
    FakeDeposits deposits;
    deposits.result = std::vector<std::string>{"A", "B", "C"};
    FakePosts posts;
    posts.records = {{"A", record("ra", kNow - 20'000)}, {"C", record("rc", kNow - 60)}};
    posts.failing_writes = {"A", "B"};
    FakeRunner runner;
    ManualClock clock;
    PendingCount pending;
    SweepCycle cycle(deposits, posts, runner, clock,
                     {.concurrency = shape.concurrency,
                      .lookup_batch = shape.lookup_batch,
                      .observer = &pending});

    for (int refused = 0; refused < 3; ++refused) {
      test_support::run_awaitable(cycle.run_once());
      clock.now += 60;
    }
    posts.failing_writes.clear();
    test_support::run_awaitable(cycle.run_once());

    EXPECT_THAT(runner.posted, UnorderedElementsAre("A", "B"));
    // A's record id is used by every write: a store that is unavailable says nothing against it.
    const Write a{"A", "ra", kNow};
    const Write b{"B", std::nullopt, kNow};
    EXPECT_THAT(posts.writes, UnorderedElementsAre(a, b, a, b, a, b, a, b));
    // Only the first cycle looks A and B up; C is looked up every cycle.
    EXPECT_EQ(std::ranges::count(posts.lookups, "A"), 1);
    EXPECT_EQ(std::ranges::count(posts.lookups, "C"), 4);
    EXPECT_EQ(pending.counts.front(), 1U);
    EXPECT_EQ(pending.counts.back(), 0U);
    EXPECT_EQ(std::ranges::count(logs.lines_at(spdlog::level::warn),
                                 "Failed to write PocketBase state for A: PocketBase upsert failed "
                                 "for pda=A"),
              3);
    EXPECT_EQ(std::ranges::count(logs.lines_at(spdlog::level::info),
                                 "Skipping A because it was posted within 4 hours"),
              3);
  }
}

// A remembered post keeps its record id through a failed write of its record unless the record
// is gone or the write to it is refused: the next write then creates the record, or finds the one
// there by then, instead of updating the known one. The cycle itself never looks the PDA up
// again.
TEST(RememberedPosts, KeepTheirRecordIdUnlessTheRecordIsGone) {
  struct Case {
    const char* failure;
    ErrorCode code;
    std::optional<std::string> next_write_id;
  };
  const Case cases[] = {
      {"no answer or a time limit", ErrorCode::kUnavailable, "ra"},
      {"5xx", ErrorCode::kUnavailable, "ra"},
      {"404", ErrorCode::kNotFound, std::nullopt},
      {"401 or 403 after the renewal", ErrorCode::kUnauthorized, "ra"},
      {"400, or refused before sending", ErrorCode::kRejected, std::nullopt},
      {"the unique index on pda", ErrorCode::kConflict, std::nullopt},
      {"an answer that cannot be read", ErrorCode::kMalformed, "ra"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failure);
    CyclePeers peers;
    auto& [logs, deposits, posts, runner, clock] = peers;
    deposits.result = std::vector<std::string>{"A"};
    posts.records = {{"A", record("ra", kNow - 20'000)}};
    posts.failing_writes = {"A"};
    posts.write_failure = c.code;
    SweepCycle cycle(deposits, posts, runner, clock);
    test_support::run_awaitable(cycle.run_once());  // posted; its first write fails
    clock.now += 60;
    test_support::run_awaitable(cycle.run_once());  // written again; fails as well
    posts.failing_writes.clear();
    clock.now += 60;
    test_support::run_awaitable(cycle.run_once());  // lands

    EXPECT_THAT(runner.posted, ElementsAre("A"));
    EXPECT_THAT(posts.writes, ElementsAre(Write{"A", "ra", kNow}, Write{"A", "ra", kNow},
                                          Write{"A", c.next_write_id, kNow}));
    EXPECT_EQ(std::ranges::count(posts.lookups, "A"), 1);
  }
}

TEST(RememberedPosts, APostNoLongerListedIsWrittenAfterTheListedOnes) {
  RefusedWriteOfA peers;
  auto& [logs, deposits, posts, runner, clock] = peers;
  SweepCycle cycle(deposits, posts, runner, clock);
  test_support::run_awaitable(cycle.run_once());

  deposits.result = std::vector<std::string>{"B"};
  posts.records = {{"B", record("rb", kNow)}};
  posts.writes.clear();
  test_support::run_awaitable(cycle.run_once());  // still refused
  deposits.result = fail("error sending request");
  posts.failing_writes.clear();
  test_support::run_awaitable(cycle.run_once());  // lands, though discovery failed
  test_support::run_awaitable(cycle.run_once());  // nothing left to write

  EXPECT_THAT(runner.posted, ElementsAre("A", "B"));
  EXPECT_THAT(posts.writes,
              ElementsAre(Write{"A", std::nullopt, kNow}, Write{"A", std::nullopt, kNow}));
  EXPECT_THAT(posts.lookups, ElementsAre("A", "B", "B"));
}

// A post whose record never landed is dropped after 4 hours, and the PDA is due again; a runner
// request that got no answer is never remembered.
TEST(RememberedPosts, ExpireAfterFourHoursAndNeverStandForAnUnansweredRequest) {
  RefusedWriteOfA peers;
  auto& [logs, deposits, posts, runner, clock] = peers;
  runner.unreachable = {"B"};
  SweepCycle cycle(deposits, posts, runner, clock);

  test_support::run_awaitable(cycle.run_once());
  clock.now += 14'399;
  test_support::run_awaitable(cycle.run_once());
  EXPECT_THAT(runner.posted, ElementsAre("A", "B", "B"));
  clock.now += 1;
  test_support::run_awaitable(cycle.run_once());

  EXPECT_THAT(runner.posted, ElementsAre("A", "B", "B", "A", "B"));
  EXPECT_THAT(
      logs.lines_at(spdlog::level::warn),
      ::testing::Contains("Failed to record the post of A within 4 hours; it is due again"));
}

// The one expiry of remembered posts, at start from the journal and in each cycle: what is
// older than 4 hours is taken out in PDA order; each answered one is counted and warned of, a
// key that got no answer goes without a word.
TEST(RememberedPosts, ExpiryTakesOutOnlyPostsOlderThanFourHoursAndTellsOfTheAnsweredOnes) {
  test_support::LogCapture logs({kServiceTarget});
  PendingPosts pending;
  const std::int64_t first_out = kNow - kRepostWindowSeconds - 1;
  pending.remember({.pda = "D", .posted_unix = first_out, .key = "kd", .answered = false});
  pending.remember({.pda = "C", .posted_unix = first_out, .record_id = "rc"});
  pending.remember({.pda = "B", .posted_unix = kNow - kRepostWindowSeconds});
  pending.remember({.pda = "A", .posted_unix = kNow - 20'000});
  pending.remember({.pda = "E", .posted_unix = kNow - 20'000, .key = "ke", .answered = false});
  ExpiredCount expired;

  const std::vector<PendingPost> taken = pending.expire(kNow, expired);

  std::vector<std::string> taken_pdas;
  for (const PendingPost& post : taken)
    taken_pdas.push_back(post.pda);
  EXPECT_THAT(taken_pdas, ElementsAre("A", "C", "D", "E"));
  EXPECT_EQ(taken[1].record_id, "rc");
  EXPECT_EQ(taken[2].key, "kd");
  EXPECT_EQ(expired.posts, 2U);
  EXPECT_THAT(logs.lines_at(spdlog::level::warn),
              ElementsAre("Failed to record the post of A within 4 hours; it is due again",
                          "Failed to record the post of C within 4 hours; it is due again"));
  EXPECT_NE(pending.find("B"), nullptr);
  EXPECT_EQ(pending.answered(), 1U);
  EXPECT_THAT(pending.expire(kNow, expired), IsEmpty());
  EXPECT_EQ(expired.posts, 2U);
}

// The key of a post names it until the runner answers or 4 hours pass: every repeat of a post
// that got no answer carries it, and a post after the record landed, or after 4 hours, a new
// one. Alone and with several in hand and batched lookups.
TEST(IdempotencyKeys, NameOnePostUntilItIsAnsweredOrFourHoursPass) {
  for (const Shape shape : kShapes) {
    SCOPED_TRACE(shape.concurrency);
    test_support::LogCapture logs({kServiceTarget});
    FakeDeposits deposits;
    deposits.result = std::vector<std::string>{"A", "B", "C"};
    FakePosts posts;  // records no write: each PDA is due in every cycle
    FakeRunner runner;
    runner.unreachable = {"A"};
    ManualClock clock;
    PendingCount pending;
    SweepCycle cycle(deposits, posts, runner, clock,
                     {.concurrency = shape.concurrency,
                      .lookup_batch = shape.lookup_batch,
                      .observer = &pending});
    const auto keys_of = [&](const std::string& pda) {
      std::vector<std::string> keys;
      for (std::size_t i = 0; i < runner.posted.size(); ++i) {
        if (runner.posted[i] == pda) keys.push_back(runner.keys[i]);
      }
      return keys;
    };

    test_support::run_awaitable(cycle.run_once());
    clock.now += 14'399;  // A's first attempt is still within 4 hours
    test_support::run_awaitable(cycle.run_once());
    clock.now += 1;  // and now no longer
    test_support::run_awaitable(cycle.run_once());
    runner.unreachable.clear();
    clock.now += 60;
    test_support::run_awaitable(cycle.run_once());  // answered and recorded
    test_support::run_awaitable(cycle.run_once());  // due again: a new post

    EXPECT_THAT(runner.keys, ::testing::Each(kUuidV4));
    const std::vector<std::string> a = keys_of("A");
    ASSERT_EQ(a.size(), 5u);
    EXPECT_EQ(a[1], a[0]);
    EXPECT_NE(a[2], a[1]);
    EXPECT_EQ(a[3], a[2]);  // answered at last, with the key of its first attempt then
    EXPECT_NE(a[4], a[3]);
    const std::vector<std::string> b = keys_of("B");
    EXPECT_EQ(std::set<std::string>(b.begin(), b.end()).size(), b.size());
    const std::vector<std::string> all = runner.keys;
    EXPECT_EQ(std::set<std::string>(all.begin(), all.end()).size(),
              3u + b.size() + keys_of("C").size());
    // A key that got no answer is no post waiting for its record, and expires without a word.
    EXPECT_THAT(pending.counts, IsEmpty());
    EXPECT_THAT(logs.lines_at(spdlog::level::warn),
                ::testing::Not(::testing::Contains(HasSubstr("within 4 hours"))));
  }
}

TEST(IdempotencyKeys, ARecordThatLandedElsewhereEndsTheKeyOfAPostThatGotNoAnswer) {
  UnansweredA peers;
  auto& [logs, deposits, posts, runner, clock] = peers;
  SweepCycle cycle(deposits, posts, runner, clock);
  test_support::run_awaitable(cycle.run_once());
  posts.records = {{"A", record("ra", kNow + 30)}};  // another writer's post of A
  clock.now += 60;
  test_support::run_awaitable(cycle.run_once());  // skipped
  posts.records.clear();
  runner.unreachable.clear();
  clock.now += 60;
  test_support::run_awaitable(cycle.run_once());

  ASSERT_THAT(runner.posted, ElementsAre("A", "A"));
  EXPECT_NE(runner.keys[1], runner.keys[0]);
}

// The key is on the disk before the request goes out, so that a kill while the runner holds the
// request repeats it with that key after the restart.
TEST_F(StateDir, TheJournalKeepsTheKeyOfAPostThatGotNoAnswerThroughARestart) {
  UnansweredA peers;
  auto& [logs, deposits, posts, runner, clock] = peers;
  std::vector<std::string> journal_at_post;
  runner.on_post = [&] { journal_at_post = journal_keys(dir_); };
  ASSERT_NO_FATAL_FAILURE(cycle_with_journal(peers));
  ASSERT_THAT(runner.keys, ElementsAre(kUuidV4));
  const std::string key = runner.keys[0];
  EXPECT_THAT(journal_at_post, ElementsAre("A " + key + " 0"));

  auto reopened = PostJournal::open(dir_);
  ASSERT_TRUE(reopened) << reopened.error().message;
  auto kept = reopened->entries();
  ASSERT_TRUE(kept);
  EXPECT_THAT(*kept, ElementsAre(JournalEntry{
                         .pda = "A", .posted_unix = kNow, .key = key, .answered = false}));
  JournalWriter writer(std::move(*reopened));
  runner.unreachable.clear();
  clock.now += 60;
  SweepCycle restarted(deposits, posts, runner, clock,
                       {.journal = &writer, .remembered = std::move(*kept)});
  test_support::run_awaitable(restarted.run_once());

  EXPECT_THAT(runner.keys, ElementsAre(key, key));
  EXPECT_THAT(journal_at_post, ElementsAre("A " + key + " 0"));  // not kept again
  EXPECT_THAT(posts.writes, ElementsAre(Write{"A", std::nullopt, kNow + 60}));
  EXPECT_THAT(journal_pdas(dir_), IsEmpty());
}

// A key kept through a restart whose first attempt is 4 hours old is dropped at the first cycle:
// the post goes out with a new key.
TEST_F(StateDir, AKeptKeyOlderThanFourHoursIsDroppedAndThePostGetsANewOne) {
  test_support::LogCapture logs({kServiceTarget});
  auto opened = PostJournal::open(dir_);
  ASSERT_TRUE(opened) << opened.error().message;
  const JournalEntry old_key{
      .pda = "A", .posted_unix = kNow - 14'400, .key = "old-key", .answered = false};
  ASSERT_TRUE(opened->apply(std::vector<JournalChange>{{.entry = old_key}}));
  JournalWriter writer(std::move(*opened));
  FakeDeposits deposits;
  deposits.result = std::vector<std::string>{"A"};
  FakePosts posts;
  posts.failing_writes = {"A"};
  FakeRunner runner;
  ManualClock clock;
  SweepCycle cycle(deposits, posts, runner, clock, {.journal = &writer, .remembered = {old_key}});
  test_support::run_awaitable(cycle.run_once());

  ASSERT_THAT(runner.keys, ElementsAre(kUuidV4));
  EXPECT_THAT(journal_keys(dir_), ElementsAre("A " + runner.keys[0] + " 1"));  // answered
}

// A journal of layout 1 (answered posts, no keys), as the daemon before keys made it: read, its
// posts kept as answered ones without a key, and brought to layout 2.
TEST_F(StateDir, AJournalOfTheFirstLayoutIsReadAndBroughtToTheSecond) {
  const std::filesystem::path file = dir_ / PostJournal::kFileName;
  sqlite3* before = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &before), SQLITE_OK);
  // The statements of layout 1, as its journal ran them.
  ASSERT_EQ(sqlite3_exec(before,
                         "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"
                         "BEGIN IMMEDIATE;"
                         "CREATE TABLE posts (pda TEXT PRIMARY KEY NOT NULL, posted_unix INTEGER "
                         "NOT NULL, record_id TEXT) WITHOUT ROWID;"
                         "PRAGMA application_id=1903520108; PRAGMA user_version=1; COMMIT;"
                         "INSERT OR REPLACE INTO posts (pda, posted_unix, record_id) "
                         "VALUES ('A', 1800000000, 'ra'), ('B', 1799999990, NULL)",
                         nullptr, nullptr, nullptr),
            SQLITE_OK)
      << sqlite3_errmsg(before);
  sqlite3_close(before);

  for (int open = 0; open < 2; ++open) {  // migrated once, then read as it is
    SCOPED_TRACE(open);
    auto journal = PostJournal::open(dir_);
    ASSERT_TRUE(journal) << journal.error().message;
    auto kept = journal->entries();
    ASSERT_TRUE(kept) << kept.error().message;
    EXPECT_THAT(*kept, UnorderedElementsAre(
                           JournalEntry{.pda = "A", .posted_unix = kNow, .record_id = "ra"},
                           JournalEntry{.pda = "B", .posted_unix = kNow - 10}));
  }
  EXPECT_THAT(journal_column(dir_, "PRAGMA user_version"), ElementsAre("2"));
  auto journal = PostJournal::open(dir_);
  ASSERT_TRUE(journal);
  ASSERT_TRUE(journal->apply(std::vector<JournalChange>{
      {.entry = {.pda = "C", .posted_unix = kNow, .key = "k", .answered = false}}}));
  EXPECT_THAT(journal_keys(dir_), ElementsAre("A - 1", "B - 1", "C k 0"));
}

TEST_F(StateDir, TheJournalKeepsAnAnsweredPostUntilItsRecordLandsThroughARestart) {
  RefusedWriteOfA peers;
  auto& [logs, deposits, posts, runner, clock] = peers;
  std::vector<std::string> journal_at_write;
  posts.on_write = [&] { journal_at_write = journal_pdas(dir_); };
  ASSERT_NO_FATAL_FAILURE(cycle_with_journal(peers));
  // Each post is in the journal when its record is written; B's landed and is gone.
  EXPECT_THAT(journal_at_write, ElementsAre("A", "B"));
  EXPECT_THAT(journal_pdas(dir_), ElementsAre("A"));

  auto reopened = PostJournal::open(dir_);
  ASSERT_TRUE(reopened) << reopened.error().message;
  auto kept = reopened->entries();
  ASSERT_TRUE(kept);
  ASSERT_EQ(runner.keys.size(), 2u);
  EXPECT_THAT(*kept,
              ElementsAre(JournalEntry{.pda = "A", .posted_unix = kNow, .key = runner.keys[0]}));
  JournalWriter writer(std::move(*reopened));
  posts.failing_writes.clear();
  posts.records = {{"B", record("rb", kNow)}};
  SweepCycle restarted(deposits, posts, runner, clock,
                       {.journal = &writer, .remembered = std::move(*kept)});
  test_support::run_awaitable(restarted.run_once());

  EXPECT_THAT(runner.posted, ElementsAre("A", "B"));
  EXPECT_EQ(posts.writes.back(), (Write{"A", std::nullopt, kNow}));
  EXPECT_THAT(journal_pdas(dir_), IsEmpty());
}

TEST_F(StateDir, TheJournalRefusesASecondDaemonAndFilesItCannotRead) {
  {
    auto first = PostJournal::open(dir_);
    ASSERT_TRUE(first) << first.error().message;
    auto second = PostJournal::open(dir_);
    ASSERT_FALSE(second);
    EXPECT_THAT(second.error().message,
                HasSubstr("another quillon already uses the state directory " + dir_.string()));
  }
  const std::filesystem::path file = dir_ / PostJournal::kFileName;
  std::filesystem::remove(file);
  const std::string damaged(4096, 'x');
  std::ofstream(file, std::ios::binary) << damaged;
  auto opened = PostJournal::open(dir_);
  ASSERT_FALSE(opened);
  EXPECT_THAT(opened.error().message, HasSubstr(file.string()));
  EXPECT_EQ(text::read_file(file).value_or(""), damaged);  // not replaced

  std::filesystem::remove(file);
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &other), SQLITE_OK);
  sqlite3_exec(other, "CREATE TABLE notes (text TEXT)", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  opened = PostJournal::open(dir_);
  ASSERT_FALSE(opened);
  EXPECT_THAT(opened.error().message, HasSubstr("is not a post journal of this version"));

  // A journal of a later layout than this daemon knows is refused and left as it is.
  std::filesystem::remove(file);
  ASSERT_EQ(sqlite3_open(file.c_str(), &other), SQLITE_OK);
  sqlite3_exec(other,
               "CREATE TABLE posts (pda TEXT PRIMARY KEY NOT NULL); PRAGMA "
               "application_id=1903520108; PRAGMA user_version=3",
               nullptr, nullptr, nullptr);
  sqlite3_close(other);
  opened = PostJournal::open(dir_);
  ASSERT_FALSE(opened);
  EXPECT_THAT(opened.error().message, HasSubstr("layout 3"));
  EXPECT_THAT(journal_column(dir_, "PRAGMA user_version"), ElementsAre("3"));
}

// Changes that arrive while a commit is on its way share the next one.
TEST_F(StateDir, PostsInHandAtOnceShareTheirCommits) {
  auto opened = PostJournal::open(dir_);
  ASSERT_TRUE(opened) << opened.error().message;
  JournalWriter writer(std::move(*opened));
  constexpr int kInHand = 64;
  test_support::run_awaitable([&]() -> boost::asio::awaitable<void> {
    const auto executor = co_await boost::asio::this_coro::executor;
    std::vector<decltype(boost::asio::co_spawn(executor, writer.write({}), boost::asio::deferred))>
        writes;
    for (int i = 0; i < kInHand; ++i) {
      writes.push_back(boost::asio::co_spawn(
          executor, writer.write({.entry = {.pda = "P" + std::to_string(i), .posted_unix = i}}),
          boost::asio::deferred));
    }
    auto [order, failures, results] =
        co_await boost::asio::experimental::make_parallel_group(std::move(writes))
            .async_wait(boost::asio::experimental::wait_for_all(), boost::asio::use_awaitable);
    for (const Result<void>& result : results)
      EXPECT_TRUE(result);
  }());
  EXPECT_EQ(journal_pdas(dir_).size(), static_cast<std::size_t>(kInHand));
  EXPECT_LE(writer.commits(), 2U);
}

}  // namespace
}  // namespace quillon
