// Scaling the daemon out, end to end with the real binary: several instances splitting the
// PDAs by shard over one chain node, runner and PocketBase, and the lookups of a cycle read in
// batches.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "daemon_test.hpp"
#include "deposit_fixtures.hpp"
#include "quillon/cycle/shard.hpp"
#include "test_support/daemon_process.hpp"

namespace quillon {
namespace {

using test_support::DaemonProcess;
using test_support::Env;
using test_support::key_text;
using test_support::open_deposit_request;
using ::testing::AllOf;
using ::testing::Each;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::SizeIs;

constexpr const char* kEmail = "ops@example.test";
constexpr const char* kPassword = "pw-Zt4mWq72NbRs";
constexpr const char* kCollection = "deposit_posts";
constexpr const char* kRecords = "/api/collections/deposit_posts/records";

class ScaleOut : public test_support::DaemonTest {
 protected:
  ScaleOut() : DaemonTest({kEmail, kPassword, kCollection}) {}

  // `count` open deposit requests; with `twice`, the first is listed twice.
  std::vector<std::string> list_deposits(int count, bool twice = false) {
    std::vector<devstack::ChainAccount> accounts;
    std::vector<std::string> pdas;
    for (int seed = 200; seed < 200 + count; ++seed) {
      pdas.push_back(key_text(seed));
      accounts.push_back(open_deposit_request(pdas.back()));
    }
    if (twice) accounts.push_back(open_deposit_request(pdas.front()));
    chain_.set_accounts(accounts);
    return pdas;
  }

  std::unique_ptr<DaemonProcess> start(const Env& env, const char* binary = QUILLON_BINARY) {
    return start_daemon(env, binary);
  }

  std::multiset<std::string> posted() const {
    std::multiset<std::string> pdas;
    for (const auto& post : runner_.posts())
      pdas.insert(post.pda);
    return pdas;
  }

  // The list requests and lookups that reached PocketBase through the witness.
  std::vector<test_support::RecordedRequest> reads() {
    std::vector<test_support::RecordedRequest> found;
    for (const auto& request : witness().requests()) {
      if (request.method == "GET" && request.path == kRecords) found.push_back(request);
    }
    return found;
  }
};

// Three instances, one of them reading its lookups in batches, over one devstack: each counts
// its own share, and every PDA is posted exactly once, the one listed twice too; the next cycle
// of each skips all of its share.
TEST_F(ScaleOut, ThreeShardsPostEveryPdaExactlyOnce) {
  const std::vector<std::string> pdas = list_deposits(60, /*twice=*/true);
  const std::vector<std::string> batches = {"1", "10", "1"};
  std::vector<std::unique_ptr<DaemonProcess>> daemons;
  std::vector<std::size_t> shares;
  for (std::uint32_t k = 0; k < 3; ++k) {
    std::size_t share = 0;
    for (const std::string& pda : pdas)
      share += Shard{k, 3}.holds(pda) ? 1 : 0;
    if (Shard{k, 3}.holds(pdas.front())) ++share;  // listed twice
    shares.push_back(share);
    Env env = environment();
    env["QUILLON_SHARD"] = std::to_string(k) + "/3";
    env["QUILLON_LOOKUP_BATCH"] = batches[k];
    daemons.push_back(start(env, QUILLON_FASTCYCLE_BINARY));
    // Instances started together on a fresh collection would race to create it, and the loser
    // would end (to be restarted by its unit): the first makes it before the others start.
    if (k == 0)
      ASSERT_TRUE(daemons[0]->wait_for_line("Deposits to sweep")) << daemons[0]->all_output();
  }
  for (std::size_t k = 0; k < 3; ++k) {
    DaemonProcess& daemon = *daemons[k];
    const std::string count = "Deposits to sweep: " + std::to_string(shares[k]);
    ASSERT_TRUE(daemon.wait_for_line(count, 2)) << daemon.all_output();
    // The second cycle has begun: the first is done.
    daemon.send(SIGTERM);
    EXPECT_EQ(daemon.wait_for_exit(), 0) << daemon.all_output();
    EXPECT_LT(shares[k], pdas.size());
  }
  EXPECT_EQ(shares[0] + shares[1] + shares[2], pdas.size() + 1);
  EXPECT_EQ(posted(), std::multiset<std::string>(pdas.begin(), pdas.end()));
  for (const std::string& pda : pdas)
    EXPECT_TRUE(records().record_of(pda)) << pda;
}

// A hundred PDAs in batches of a hundred: each cycle reads them with two list requests, since
// PocketBase's filter takes 67 of them at most, and no PDA is looked up alone.
TEST_F(ScaleOut, BatchesOfAHundredReadEachCycleWithTwoListRequests) {
  const std::vector<std::string> pdas = list_deposits(100);
  Env env = environment(witness().url());
  env["QUILLON_LOOKUP_BATCH"] = "100";
  for (const char* last_line : {"Body: ", "Skipping "}) {
    auto daemon = start(env);
    ASSERT_TRUE(daemon->wait_for_line(last_line, 100)) << daemon->all_output();
    daemon->send(SIGTERM);
    EXPECT_EQ(daemon->wait_for_exit(), 0) << daemon->all_output();
  }
  const auto lists = reads();
  ASSERT_THAT(lists, SizeIs(4));
  for (const auto& request : lists) {
    EXPECT_THAT(request.query, AllOf(HasSubstr("%7C%7Cpda%3D%27"), HasSubstr("&skipTotal=true")));
  }
  EXPECT_THAT(lists[0].query, HasSubstr("&perPage=67&"));
  EXPECT_THAT(lists[1].query, HasSubstr("&perPage=33&"));
  EXPECT_EQ(posted(), std::multiset<std::string>(pdas.begin(), pdas.end()));
}

// With the recent records read first, the second cycle reads them in pages (all of them on one
// page, the next one empty, past the last id) and looks no PDA up; the record of a deposit
// request no longer listed is read too, and changes nothing.
TEST_F(ScaleOut, TheRecentRecordsAreReadInPagesAndNoRecentPdaIsLookedUp) {
  const std::vector<std::string> pdas = list_deposits(100);
  records().write_record(key_text(150), test_support::now_unix() - 60);  // not listed
  Env env = environment(witness().url());
  env["QUILLON_LOOKUP_BATCH"] = "67";
  env["QUILLON_RECENT_RECORDS"] = "1";
  for (const char* last_line : {"Body: ", "Skipping "}) {
    auto daemon = start(env);
    ASSERT_TRUE(daemon->wait_for_line(last_line, 100)) << daemon->all_output();
    daemon->send(SIGTERM);
    EXPECT_EQ(daemon->wait_for_exit(), 0) << daemon->all_output();
    EXPECT_THAT(daemon->all_output(), Not(HasSubstr("Failed to ")));
  }
  const auto lists = reads();
  // First cycle: one page that finds only the unlisted record and an empty one, then the two
  // lookups of a batch of 67 and one of 33. Second cycle: two pages.
  ASSERT_THAT(lists, SizeIs(6));
  const std::string by_time = "filter=last_posted_unix%3E%3D";
  for (const std::size_t page : {0, 1, 4, 5}) {
    EXPECT_THAT(lists[page].query,
                AllOf(HasSubstr(by_time), HasSubstr("&sort=id&perPage=1000&skipTotal=true")));
  }
  for (const std::size_t next_page : {1, 5})
    EXPECT_THAT(lists[next_page].query, HasSubstr("%26%26id%3E%27"));
  EXPECT_THAT(lists[2].query, HasSubstr("&perPage=67&"));
  EXPECT_THAT(lists[3].query, HasSubstr("&perPage=33&"));
  EXPECT_EQ(posted(), std::multiset<std::string>(pdas.begin(), pdas.end()));
}

TEST_F(ScaleOut, BadBatchesAndShardsEndWithStatusTwoAndSendNothing) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"QUILLON_LOOKUP_BATCH", "0"}, {"QUILLON_LOOKUP_BATCH", "501"}, {"QUILLON_SHARD", "3/3"},
      {"QUILLON_SHARD", "0/1025"},   {"QUILLON_SHARD", "1"},
  };
  list_deposits(2);
  for (const auto& [variable, value] : cases) {
    SCOPED_TRACE(variable + "=" + value);
    Env env = environment(witness().url());
    env[variable] = value;
    auto daemon = start(env);
    EXPECT_EQ(daemon->wait_for_exit(), 2);
    EXPECT_THAT(daemon->stderr_text(),
                HasSubstr(value == "0" || value == "501" ? "--lookup-batch <N> takes a whole number"
                                                         : "--shard <K/N> takes K/N"));
    EXPECT_THAT(daemon->stdout_lines(), IsEmpty());
  }
  EXPECT_THAT(witness().requests(), IsEmpty());
  EXPECT_THAT(chain_.request_bodies(), IsEmpty());
  EXPECT_THAT(runner_.posts(), IsEmpty());
}

}  // namespace
}  // namespace quillon
