// Posts the runner answered whose record did not land: remembered in memory, and through a
// restart in the post journal, so that no PDA is posted twice within 4 hours.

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
#include "quillon/cycle.hpp"
#include "quillon/journal/journal_writer.hpp"
#include "quillon/journal/post_journal.hpp"
#include "quillon/logging.hpp"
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

// The peers of a cycle that lists A and B, whose store refuses every write of A's record.
struct RefusedWriteOfA {
  RefusedWriteOfA() {
    deposits.result = std::vector<std::string>{"A", "B"};
    posts.failing_writes = {"A"};
  }
  test_support::LogCapture logs{kServiceTarget};
  FakeDeposits deposits;
  FakePosts posts;
  FakeRunner runner;
  ManualClock clock;
};

class StateDir : public ::testing::Test {
 protected:
  StateDir() { std::filesystem::create_directories(dir_); }
  ~StateDir() override { std::filesystem::remove_all(dir_); }

  std::filesystem::path dir_ = std::filesystem::temp_directory_path() /
                               ("quillon-state-" + std::to_string(::getpid()) + "-" +
                                ::testing::UnitTest::GetInstance()->current_test_info()->name());
};

// What the journal file holds, read past the daemon's lock as an operator's tool would.
std::vector<std::string> journal_pdas(const std::filesystem::path& dir) {
  sqlite3* database = nullptr;
  std::vector<std::string> pdas;
  const std::string file = (dir / PostJournal::kFileName).string();
  if (sqlite3_open_v2(file.c_str(), &database, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_exec(
        database, "SELECT pda FROM posts ORDER BY pda",
        [](void* into, int, char** values, char**) {
          static_cast<std::vector<std::string>*>(into)->emplace_back(values[0]);
          return 0;
        },
        &pdas, nullptr);
  }
  sqlite3_close(database);
  return pdas;
}

// Writes refused for three cycles: the runner hears of each PDA once, the records are written
// again at each listing, without a lookup, and land once the store takes writes again. Alone
// and with several in hand and batched lookups.
TEST(RememberedPosts, WritesRefusedForThreeCyclesPostEachPdaOnceAndTheRecordsLandLater) {
  struct Shape {
    int concurrency;
    int lookup_batch;
  };
  for (const Shape shape : {Shape{1, 1}, Shape{4, 3}}) {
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
    // A's record id is used by the first write and the first retry; a retry that failed leaves
    // the next one to create the record or find it anew.
    const Write a{"A", "ra", kNow};
    const Write a_anew{"A", std::nullopt, kNow};
    const Write b{"B", std::nullopt, kNow};
    EXPECT_THAT(posts.writes, UnorderedElementsAre(a, b, a, b, a_anew, b, a_anew, b));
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

TEST_F(StateDir, TheJournalKeepsAnAnsweredPostUntilItsRecordLandsThroughARestart) {
  RefusedWriteOfA peers;
  auto& [logs, deposits, posts, runner, clock] = peers;
  std::vector<std::string> journal_at_write;
  posts.on_write = [&] { journal_at_write = journal_pdas(dir_); };
  {
    auto opened = PostJournal::open(dir_);
    ASSERT_TRUE(opened) << opened.error().message;
    JournalWriter writer(std::move(*opened));
    SweepCycle cycle(deposits, posts, runner, clock, {.journal = &writer});
    test_support::run_awaitable(cycle.run_once());
  }
  // Each post is in the journal when its record is written; B's landed and is gone.
  EXPECT_THAT(journal_at_write, ElementsAre("A", "B"));
  EXPECT_THAT(journal_pdas(dir_), ElementsAre("A"));

  auto reopened = PostJournal::open(dir_);
  ASSERT_TRUE(reopened) << reopened.error().message;
  auto kept = reopened->entries();
  ASSERT_TRUE(kept);
  EXPECT_THAT(*kept, ElementsAre(JournalEntry{.pda = "A", .posted_unix = kNow}));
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
