// The real daemon binary against the devstack stand-ins on ephemeral ports: what it logs, what
// the runner received and what PocketBase holds afterwards.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <filesystem>
#include <memory>
#include <set>
#include <thread>

#include "daemon_test.hpp"
#include "deposit_fixtures.hpp"
#include "devstack/chain_node.hpp"
#include "devstack/pocketbase_server.hpp"
#include "devstack/runner.hpp"
#include "quillon/cycle/discovery.hpp"
#include "sdk/pubkey.hpp"
#include "test_support/daemon_process.hpp"
#include "test_support/fake_server.hpp"
#include "test_support/run_awaitable.hpp"

namespace quillon {
namespace {

using test_support::DaemonProcess;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

constexpr const char* kEmail = "ops@example.test";
constexpr const char* kPassword = "pw-Vn3kQz81LmXa";
constexpr const char* kCollection = "deposit_posts";

using test_support::key_text;
using test_support::now_unix;

// An account of the deposit program whose data byte 0 and byte 236 hold the given values.
devstack::ChainAccount deposit_account(int seed, std::uint8_t byte0, std::uint8_t byte236,
                                       std::size_t size = 300) {
  std::vector<std::uint8_t> data(size, 0x5a);
  data[0] = byte0;
  if (size > 236) data[236] = byte236;
  return devstack::ChainAccount{.pubkey = key_text(seed),
                                .lamports = 2'718'281,
                                .owner = deposit_program_id().to_string(),
                                .rent_epoch = 361,
                                .data = std::move(data)};
}

const std::string kA = key_text(1);
const std::string kB = key_text(2);
const std::string kC = key_text(3);

std::vector<devstack::ChainAccount> fixture() {
  return {
      deposit_account(1, 0, 0),      deposit_account(2, 0, 0),
      deposit_account(4, 1, 0),                                 // byte 0 set: no open request
      deposit_account(3, 0, 0),      deposit_account(5, 0, 9),  // byte 236 set: no open request
      deposit_account(6, 0, 0, 100),                            // too short to hold byte 236
      deposit_account(2, 0, 0),                                 // listed twice by the node
  };
}

class EndToEnd : public test_support::DaemonTest {
 protected:
  EndToEnd() : DaemonTest({kEmail, kPassword, kCollection}) { chain_.set_accounts(fixture()); }

  // Trailing slashes on both base URLs, which the daemon drops.
  std::map<std::string, std::string> environment() const {
    auto env = DaemonTest::environment(pocketbase_->url() + "//");
    env["QUILLON_RUNNER_BASE_URL"] += "/";
    return env;
  }

  std::unique_ptr<DaemonProcess> start(std::map<std::string, std::string> env,
                                       const char* binary = QUILLON_FASTCYCLE_BINARY) {
    return std::make_unique<DaemonProcess>(binary, std::vector<std::string>{}, env,
                                           work_dir_.string());
  }
  std::unique_ptr<DaemonProcess> start() { return start(environment()); }

  std::vector<std::string> runner_pdas() const {
    std::vector<std::string> pdas;
    for (const auto& post : runner_.posts())
      pdas.push_back(post.pda);
    return pdas;
  }

  std::optional<pocketbase::PostRecord> record_of(const std::string& pda) {
    return records().record_of(pda);
  }
  void write_record(const std::string& pda, std::int64_t posted_unix) {
    records().write_record(pda, posted_unix);
  }
};

std::size_t count_lines(const DaemonProcess& daemon, const std::string& text) {
  return static_cast<std::size_t>(std::ranges::count_if(
      daemon.stdout_lines(), [&](const std::string& line) { return line.contains(text); }));
}

TEST_F(EndToEnd, PostsOpenDepositRequestsOnceAndSkipsThemAfterARestart) {
  std::int64_t before = now_unix();
  {
    auto daemon = start();
    ASSERT_TRUE(daemon->wait_for_line("Skipping " + kB + " because it was posted within 4 hours"))
        << daemon->all_output();
    daemon->kill();
    EXPECT_TRUE(daemon->stdout_lines().front().contains(" INFO quillon: Deposits to sweep: 4"))
        << daemon->all_output();
    EXPECT_EQ(count_lines(*daemon, "Status: 200 OK"), 3u);
  }
  // The second listing of B in the same cycle found the record the first one wrote.
  EXPECT_THAT(runner_pdas(), ElementsAre(kA, kB, kC));
  for (const std::string& pda : {kA, kB, kC}) {
    auto record = record_of(pda);
    ASSERT_TRUE(record) << pda;
    ASSERT_TRUE(record->last_posted_unix);
    EXPECT_GE(*record->last_posted_unix, before);
    EXPECT_LE(*record->last_posted_unix, now_unix());
  }
  EXPECT_EQ(record_of(key_text(4)), std::nullopt);

  // The query the daemon sent, member for member.
  ASSERT_FALSE(chain_.request_bodies().empty());
  EXPECT_EQ(chain_.request_bodies().front(),
            R"({"jsonrpc":"2.0","id":0,"method":"getProgramAccounts","params":[")" +
                deposit_program_id().to_string() +
                R"(",{"filters":[{"memcmp":{"offset":0,"encoding":"bytes","bytes":[0]}},)"
                R"({"memcmp":{"offset":236,"encoding":"bytes","bytes":[0]}}],"encoding":"base64",)"
                R"("dataSlice":null,"commitment":"processed","minContextSlot":null,)"
                R"("withContext":null,"sortResults":null}]})");

  // A restart within 4 hours posts nothing: the production binary, one cycle.
  auto restarted = start(environment(), QUILLON_BINARY);
  ASSERT_TRUE(restarted->wait_for_line("Skipping " + kB, 2)) << restarted->all_output();
  restarted->kill();
  EXPECT_EQ(count_lines(*restarted, "Skipping "), 4u);
  EXPECT_EQ(count_lines(*restarted, "To sweep: "), 0u);
  EXPECT_EQ(runner_.posts().size(), 3u);
}

TEST_F(EndToEnd, ARecordOlderThanFourHoursIsPostedAgainAndUpdatedInPlace) {
  chain_.set_accounts({deposit_account(1, 0, 0)});
  write_record(kA, now_unix() - 14400 - 5);
  auto old_record = record_of(kA);
  ASSERT_TRUE(old_record);

  auto daemon = start();
  ASSERT_TRUE(daemon->wait_for_line("Skipping " + kA)) << daemon->all_output();
  daemon->kill();

  EXPECT_THAT(runner_pdas(), ElementsAre(kA));
  auto record = record_of(kA);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->id, old_record->id);
  EXPECT_GT(*record->last_posted_unix, *old_record->last_posted_unix + 14400);
}

TEST_F(EndToEnd, RunnerAnswersDecideWhetherThePostIsRecorded) {
  chain_.set_accounts({deposit_account(1, 0, 0)});
  runner_.script({.status = 500, .body = R"({"error":"sweeper busy"})"});
  auto daemon = start();
  ASSERT_TRUE(daemon->wait_for_line(R"(Body: {"error":"sweeper busy"})")) << daemon->all_output();
  ASSERT_TRUE(daemon->wait_for_line("Skipping " + kA)) << daemon->all_output();
  daemon->kill();
  EXPECT_EQ(count_lines(*daemon, "Status: 500 Internal Server Error"), 1u);
  EXPECT_TRUE(record_of(kA));
}

TEST_F(EndToEnd, AnUnreachableRunnerIsWarnedAndThePdaPostedAgainNextCycle) {
  chain_.set_accounts({deposit_account(1, 0, 0)});
  auto env = environment();
  env["QUILLON_RUNNER_BASE_URL"] =
      "http://127.0.0.1:" + std::to_string(test_support::unused_port());
  auto daemon = start(env);
  ASSERT_TRUE(daemon->wait_for_line("Deposits to sweep: 1", 3)) << daemon->all_output();
  daemon->kill();
  EXPECT_GE(count_lines(*daemon, " WARN quillon: Failed to POST sweep request: "), 2u);
  EXPECT_GE(count_lines(*daemon, "To sweep: " + kA), 2u);
  EXPECT_EQ(count_lines(*daemon, "Skipping "), 0u);
  EXPECT_EQ(record_of(kA), std::nullopt);
}

// A version 4 UUID in lower case: the runner stand-in keeps the key without its quotes.
const ::testing::Matcher<const std::string&> kUuidV4 =
    ::testing::MatchesRegex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");

TEST_F(EndToEnd, EveryRunnerRequestCarriesAKeyOfItsOwn) {
  auto daemon = start();
  ASSERT_TRUE(daemon->wait_for_line("Skipping " + kB)) << daemon->all_output();
  daemon->kill();
  std::set<std::string> keys;
  for (const devstack::RunnerPost& post : runner_.posts()) {
    ASSERT_TRUE(post.key) << post.pda;
    EXPECT_THAT(*post.key, kUuidV4);
    EXPECT_EQ(post.handling, devstack::RunnerHandling::kExecuted);
    keys.insert(*post.key);
  }
  EXPECT_EQ(keys.size(), 3u);
}

// The runner holds A's post when the daemon is killed; the daemon started again on the same state
// directory repeats the post with the key of its first attempt, and the runner sweeps A once.
TEST_F(EndToEnd, AKillWhileTheRunnerHoldsThePostRepeatsItWithItsKeyAfterTheRestart) {
  chain_.set_accounts({deposit_account(1, 0, 0)});
  auto env = environment();
  const std::filesystem::path state = work_dir_ / "state";
  std::filesystem::create_directories(state);
  env["QUILLON_STATE_DIR"] = state.string();
  runner_.script({.delay = std::chrono::milliseconds(1000)});
  {
    auto daemon = start(env);
    ASSERT_TRUE(daemon->wait_for_line("To sweep: " + kA)) << daemon->all_output();
    for (int i = 0; i < 200 && runner_.posts().empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    daemon->kill();
  }
  ASSERT_EQ(runner_.posts().size(), 1u);
  runner_.script({});
  auto restarted = start(env);
  ASSERT_TRUE(restarted->wait_for_line("Skipping " + kA)) << restarted->all_output();
  restarted->kill();

  const auto posts = runner_.posts();
  ASSERT_EQ(posts.size(), 2u) << restarted->all_output();
  ASSERT_TRUE(posts[0].key);
  EXPECT_THAT(*posts[0].key, kUuidV4);
  EXPECT_EQ(posts[1].key, posts[0].key);
  EXPECT_EQ(posts[1].body, posts[0].body);
  // Replayed, or refused with 409 when the first was still in hand: either way no new sweep.
  EXPECT_NE(posts[1].handling, devstack::RunnerHandling::kExecuted);
  EXPECT_TRUE(record_of(kA));
}

TEST_F(EndToEnd, ATokenInvalidatedByAPasswordChangeIsRenewedOnceAndTheWorkGoesOn) {
  chain_.set_accounts({deposit_account(1, 0, 0), deposit_account(2, 0, 0)});
  runner_.script({.delay = std::chrono::milliseconds(300)});
  auto daemon = start();
  // Mid-cycle: the token dies while the runner works on A, so A's record write meets it.
  ASSERT_TRUE(daemon->wait_for_line("To sweep: " + kA)) << daemon->all_output();
  ASSERT_TRUE(pocketbase_->invalidate_tokens());
  ASSERT_TRUE(daemon->wait_for_line("To sweep: " + kB)) << daemon->all_output();
  // Between cycles: the next lookups meet it.
  ASSERT_TRUE(daemon->wait_for_line("Skipping " + kA)) << daemon->all_output();
  ASSERT_TRUE(pocketbase_->invalidate_tokens());
  ASSERT_TRUE(daemon->wait_for_line("Deposits to sweep: 2")) << daemon->all_output();
  std::size_t renewals = count_lines(*daemon, "Refreshed PocketBase auth token");
  ASSERT_TRUE(daemon->wait_for_line("Skipping " + kB)) << daemon->all_output();
  daemon->kill();

  EXPECT_GE(renewals, 1u);
  EXPECT_GE(count_lines(*daemon,
                        " WARN quillon: PocketBase request returned 403 Forbidden, refreshing auth "
                        "token and retrying once"),
            1u);
  EXPECT_EQ(count_lines(*daemon, "Failed to "), 0u) << daemon->all_output();
  EXPECT_THAT(runner_pdas(), ElementsAre(kA, kB));
  EXPECT_TRUE(record_of(kA));
  EXPECT_TRUE(record_of(kB));
}

// The daemon's start-up, the collection's bootstrap and the post records against every pinned
// PocketBase version.
class EveryPocketbaseVersion : public EndToEnd,
                               public ::testing::WithParamInterface<devstack::PocketbaseVersion> {
 protected:
  EveryPocketbaseVersion() { pocketbase_options_.binary = GetParam().binary; }
};

TEST_P(EveryPocketbaseVersion, BootstrapsPostsRecordsAndSkipsWhatItPosted) {
  chain_.set_accounts({deposit_account(1, 0, 0), deposit_account(2, 0, 0)});
  const std::int64_t before = now_unix();
  auto daemon = start();
  ASSERT_TRUE(daemon->wait_for_line("Skipping " + kB + " because it was posted within 4 hours"))
      << daemon->all_output();
  daemon->kill();
  EXPECT_EQ(count_lines(*daemon, "Status: 200 OK"), 2u);
  EXPECT_EQ(count_lines(*daemon, "Failed to "), 0u) << daemon->all_output();
  EXPECT_THAT(runner_pdas(), ElementsAre(kA, kB));
  for (const std::string& pda : {kA, kB}) {
    auto record = record_of(pda);
    ASSERT_TRUE(record && record->last_posted_unix) << pda;
    EXPECT_GE(*record->last_posted_unix, before);
  }
}

INSTANTIATE_TEST_SUITE_P(PinnedVersions, EveryPocketbaseVersion,
                         ::testing::ValuesIn(devstack::pinned_pocketbase_versions()),
                         [](const auto& info) { return info.param.name(); });

TEST_F(EndToEnd, ChainNodeFaultsAreWarnedAndTheNextCycleTriesAgain) {
  struct Case {
    std::string name;
    devstack::ChainNodeReply reply;
    std::string warning;
  };
  const std::string bad_key_entry =
      R"({"jsonrpc":"2.0","id":0,"result":[{"pubkey":"0OIl","account":{"lamports":1,"data":["","base64"],"owner":")" +
      deposit_program_id().to_string() + R"(","executable":false,"rentEpoch":0}}]})";
  const std::string bad_base64_entry =
      R"({"jsonrpc":"2.0","id":0,"result":[{"pubkey":")" + kA +
      R"(","account":{"lamports":1,"data":["AA","base64"],"owner":")" +
      deposit_program_id().to_string() + R"(","executable":false,"rentEpoch":0}}]})";
  const Case cases[] = {
      {"JSON-RPC error", devstack::ChainNodeReply::rpc_error(-32000, "node is behind"),
       "Failed to fetch deposit requests: RPC response error -32000: node is behind; "},
      {"HTTP 503", devstack::ChainNodeReply::status_only(503),
       "Failed to fetch deposit requests: "},
      {"invalid key", devstack::ChainNodeReply::raw(bad_key_entry),
       "Failed to fetch deposit requests: parse error: expected Pubkey"},
      {"invalid base64", devstack::ChainNodeReply::raw(bad_base64_entry),
       "Failed to fetch deposit requests: parse error: expected Account from rpc"},
  };
  chain_.set_accounts({deposit_account(1, 0, 0)});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    chain_.enqueue_reply(c.reply);
    auto daemon = start();
    auto warning = daemon->wait_for_line(c.warning);
    ASSERT_TRUE(warning) << daemon->all_output();
    EXPECT_THAT(*warning, HasSubstr(" WARN quillon: "));
    ASSERT_TRUE(daemon->wait_for_line("Deposits to sweep: 1")) << daemon->all_output();
    daemon->kill();
  }
  // 429 answers are retried within the same call.
  chain_.inject_rate_limit(2, "0");
  auto daemon = start();
  ASSERT_TRUE(daemon->wait_for_line("Deposits to sweep: 1")) << daemon->all_output();
  daemon->kill();
  EXPECT_EQ(count_lines(*daemon, "Failed to fetch deposit requests"), 0u);
}

TEST_F(EndToEnd, StartUpFailuresEndTheProcessAfterOneWarning) {
  struct Case {
    std::string name;
    std::map<std::string, std::string> changes;
    std::string warning;
  };
  const Case cases[] = {
      {"wrong password",
       {{"QUILLON_POCKETBASE_SUPERUSER_PASSWORD", "not-the-password"}},
       "Failed to authenticate PocketBase: PocketBase superuser auth failed for all known "
       "endpoints"},
      {"no credentials",
       {{"QUILLON_POCKETBASE_SUPERUSER_PASSWORD", ""}},
       "Failed to authenticate PocketBase: PocketBase auth is required. Set "
       "QUILLON_POCKETBASE_AUTH_TOKEN or both QUILLON_POCKETBASE_SUPERUSER_EMAIL and "
       "QUILLON_POCKETBASE_SUPERUSER_PASSWORD"},
      {"collection PocketBase refuses",
       {{"QUILLON_POCKETBASE_COLLECTION", "bad-name"}},
       "Failed to bootstrap PocketBase collection: PocketBase create collection failed "
       "status=400 Bad Request body="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto env = environment();
    for (const auto& [name, value] : c.changes)
      env[name] = value;
    auto daemon = start(env, QUILLON_BINARY);
    EXPECT_EQ(daemon->wait_for_exit(), 0) << daemon->all_output();
    ASSERT_EQ(daemon->stdout_lines().size(), 1u) << daemon->all_output();
    EXPECT_THAT(daemon->stdout_lines()[0], HasSubstr(" WARN quillon: " + c.warning));
  }
  EXPECT_THAT(runner_.posts(), IsEmpty());
}

TEST_F(EndToEnd, AConfigurationErrorExitsWithStatusTwo) {
  auto env = environment();
  env.erase("QUILLON_RPC_URL");
  auto daemon = start(env, QUILLON_BINARY);
  EXPECT_EQ(daemon->wait_for_exit(), 2);
  EXPECT_THAT(
      daemon->stderr_text(),
      HasSubstr("the following required arguments were not provided:\n  --rpc-url <RPC_URL>"));
  EXPECT_THAT(daemon->stdout_lines(), IsEmpty());
}

TEST_F(EndToEnd, WithoutALogFilterTheServiceWritesNothing) {
  auto env = environment();
  env.erase("QUILLON_LOG");
  auto daemon = start(env);
  // Two cycles' worth of work, seen from the runner's side.
  for (int i = 0; i < 200 && runner_.posts().size() < 3; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  daemon->kill();
  EXPECT_EQ(runner_.posts().size(), 3u);
  EXPECT_THAT(daemon->all_output(), IsEmpty());
}

TEST_F(EndToEnd, NoSecretReachesTheOutputAtAnyLevel) {
  const std::string api_key = "apikey-7Hq2WcX9";
  const std::string static_token = "static-token-Zp4Lw8";
  chain_.set_accounts({deposit_account(1, 0, 0)});
  chain_.enqueue_reply(devstack::ChainNodeReply::status_only(503));
  chain_.inject_rate_limit(1, "0");
  auto env = environment();
  env["QUILLON_LOG"] = "trace";
  env["QUILLON_RPC_URL"] = chain_.url() + "/?api-key=" + api_key;
  // A token PocketBase does not know: rejected, then renewed with the credentials.
  env["QUILLON_POCKETBASE_AUTH_TOKEN"] = static_token;
  auto daemon = start(env);
  ASSERT_TRUE(daemon->wait_for_line("Refreshed PocketBase auth token")) << daemon->all_output();
  ASSERT_TRUE(daemon->wait_for_line("Skipping " + kA)) << daemon->all_output();
  daemon->kill();

  // Failures at start-up, at trace level too.
  auto wrong = environment();
  wrong["QUILLON_LOG"] = "trace";
  wrong["QUILLON_POCKETBASE_SUPERUSER_PASSWORD"] = "wrong-" + std::string(kPassword);
  auto refused = start(wrong, QUILLON_BINARY);
  EXPECT_EQ(refused->wait_for_exit(), 0);

  for (const DaemonProcess* run : {daemon.get(), refused.get()}) {
    const std::string output = run->all_output();
    EXPECT_THAT(output, Not(HasSubstr(api_key)));
    EXPECT_THAT(output, Not(HasSubstr(static_token)));
    EXPECT_THAT(output, Not(HasSubstr(kPassword)));
    EXPECT_THAT(output, Not(HasSubstr("Bearer")));
  }
  EXPECT_THAT(daemon->all_output(), HasSubstr("Failed to fetch deposit requests"));
}

}  // namespace
}  // namespace quillon
