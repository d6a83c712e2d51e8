// The operator's options, end to end with the real binary: one cycle and its exit status, a dry
// run that changes nothing, and the PocketBase password read from a file or from the service
// manager's credentials.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "daemon_test.hpp"
#include "deposit_fixtures.hpp"
#include "fault_proxy.hpp"
#include "quillon/journal/post_journal.hpp"
#include "test_support/daemon_process.hpp"
#include "test_support/keys.hpp"
#include "text/file.hpp"

namespace quillon {
namespace {

using test_support::DaemonProcess;
using test_support::Env;
using test_support::events_of;
using test_support::key_text;
using test_support::now_unix;
using test_support::open_deposit_request;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using namespace std::chrono_literals;

constexpr const char* kEmail = "ops@example.test";
constexpr const char* kPassword = "pw-Qc7rTm20WxJd";
constexpr const char* kCollection = "operator_posts";

const std::string kA = key_text(41);
const std::string kB = key_text(42);

class OperatorOptions : public test_support::DaemonTest {
 protected:
  OperatorOptions() : DaemonTest({kEmail, kPassword, kCollection}) {
    chain_.set_accounts({open_deposit_request(kA), open_deposit_request(kB)});
  }

  // The daemon as shipped: its 60 s pause would hold any test that waited for a second cycle.
  std::unique_ptr<DaemonProcess> start(const Env& env, std::vector<std::string> args = {}) {
    return std::make_unique<DaemonProcess>(QUILLON_BINARY, args, env, work_dir_.string());
  }

  std::string write_file(const std::string& name, const std::string& content) {
    const std::filesystem::path path = work_dir_ / name;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
  }
};

TEST_F(OperatorOptions, OnceRunsOneCycleAndEndsWithStatusZeroWhenNothingFailed) {
  auto daemon = start(environment(), {"--once"});

  EXPECT_EQ(daemon->wait_for_exit(10s), 0) << daemon->all_output();
  const std::string body_a = R"({"accepted":true,"deposit_request_pda":")" + kA + R"("})";
  const std::string body_b = R"({"accepted":true,"deposit_request_pda":")" + kB + R"("})";
  EXPECT_THAT(events_of(*daemon),
              ElementsAre(" INFO quillon: Deposits to sweep: 2", " INFO quillon: To sweep: " + kA,
                          " INFO quillon: Status: 200 OK", " INFO quillon: Body: " + body_a,
                          " INFO quillon: To sweep: " + kB, " INFO quillon: Status: 200 OK",
                          " INFO quillon: Body: " + body_b));
  EXPECT_EQ(chain_.request_bodies().size(), 1u);
  EXPECT_TRUE(records().record_of(kA));
  EXPECT_TRUE(records().record_of(kB));
}

// Any "Failed to …" of the cycle, or a failed start, ends a single cycle with status 1; a start
// that fails without it still ends with 0.
TEST_F(OperatorOptions, OnceEndsWithStatusOneAfterAFailure) {
  const std::string nobody = "http://127.0.0.1:" + std::to_string(test_support::unused_port());
  struct Case {
    std::string name;
    Env changes;
    std::vector<std::string> args;
    std::string warning;
    int status;
  };
  const Case cases[] = {
      {"the runner does not answer in time",
       {{"QUILLON_RUNNER_TIMEOUT", "1"}},
       {"--once"},
       " WARN quillon: Failed to POST sweep request: Operation timed out",
       1},
      {"discovery fails",
       {{"QUILLON_RPC_URL", nobody}},
       {"--once"},
       " WARN quillon: Failed to fetch deposit requests: ",
       1},
      {"the login is refused",
       {{"QUILLON_POCKETBASE_SUPERUSER_PASSWORD", "not-the-password"}},
       {"--once"},
       " WARN quillon: Failed to authenticate PocketBase: ",
       1},
      {"the login is refused, without --once",
       {{"QUILLON_POCKETBASE_SUPERUSER_PASSWORD", "not-the-password"}},
       {},
       " WARN quillon: Failed to authenticate PocketBase: ",
       0},
  };
  runner_.script({.delay = 3s});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Env env = environment();
    for (const auto& [name, value] : c.changes)
      env[name] = value;
    auto daemon = start(env, c.args);
    EXPECT_EQ(daemon->wait_for_exit(20s), c.status) << daemon->all_output();
    EXPECT_THAT(daemon->all_output(), HasSubstr(c.warning));
  }
}

// The warnings of the post journal are "Failed to …" warnings like the others: a remembered post
// that expired before its record landed, and a journal that cannot be written (another
// connection holds its write lock past the daemon's wait). Every PDA is answered and recorded
// all the same.
TEST_F(OperatorOptions, OnceEndsWithStatusOneAfterTheJournalsWarnings) {
  const std::filesystem::path state = work_dir_ / "state";
  std::filesystem::create_directories(state);
  {
    auto journal = journal::PostJournal::open(state);
    ASSERT_TRUE(journal) << journal.error().message;
    const journal::JournalChange expired{
        .entry = {.pda = key_text(43), .posted_unix = now_unix() - 5 * 3600}};
    ASSERT_TRUE(journal->apply(std::span(&expired, 1)));
  }
  auto daemon = start(environment(), {"--once", "--state-dir", state.string()});
  EXPECT_EQ(daemon->wait_for_exit(30s), 1) << daemon->all_output();
  EXPECT_THAT(events_of(*daemon), Contains(" WARN quillon: Failed to record the post of " +
                                           key_text(43) + " within 4 hours; it is due again"));
  EXPECT_TRUE(records().record_of(kA));

  const std::string fresh = key_text(44);  // not posted by the first run
  chain_.set_accounts({open_deposit_request(fresh)});
  runner_.script({.delay = 2s});
  auto held = start(environment(), {"--once", "--state-dir", state.string()});
  ASSERT_TRUE(held->wait_for_line("To sweep: " + fresh)) << held->all_output();
  sqlite3* writer = nullptr;
  ASSERT_EQ(sqlite3_open((state / journal::PostJournal::kFileName).c_str(), &writer), SQLITE_OK);
  sqlite3_busy_timeout(writer, 5000);
  ASSERT_EQ(sqlite3_exec(writer, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_EQ(held->wait_for_exit(60s), 1) << held->all_output();
  sqlite3_close_v2(writer);
  EXPECT_THAT(events_of(*held), Contains(HasSubstr(" WARN quillon: Failed to write the post "
                                                   "journal for " +
                                                   fresh + ": ")));
  EXPECT_THAT(events_of(*held), Not(Contains(HasSubstr("Failed to write PocketBase state"))));
  EXPECT_TRUE(records().record_of(fresh));
}

// The node is asked for an empty slice of each account's data and still filters on the whole
// data: the closed request (byte 236 set) is left out, the open ones are posted as usual.
TEST_F(OperatorOptions, AddressesOnlyAsksForNoAccountDataAndFindsTheSameDeposits) {
  devstack::ChainAccount closed = open_deposit_request(key_text(43));
  closed.data[236] = 1;
  chain_.set_accounts({open_deposit_request(kA), closed, open_deposit_request(kB)});
  Env env = environment();
  env["QUILLON_ADDRESSES_ONLY"] = "1";
  auto daemon = start(env, {"--once"});

  EXPECT_EQ(daemon->wait_for_exit(10s), 0) << daemon->all_output();
  EXPECT_THAT(runner_.posts(), ::testing::SizeIs(2));
  EXPECT_THAT(events_of(*daemon), Contains(" INFO quillon: To sweep: " + kA));
  EXPECT_THAT(events_of(*daemon), Contains(" INFO quillon: To sweep: " + kB));
  ASSERT_EQ(chain_.request_bodies().size(), 1u);
  EXPECT_EQ(chain_.request_bodies().front(),
            R"({"jsonrpc":"2.0","id":0,"method":"getProgramAccounts","params":[")" +
                deposit_program_id().to_string() +
                R"(",{"filters":[{"memcmp":{"offset":0,"encoding":"bytes","bytes":[0]}},)"
                R"({"memcmp":{"offset":236,"encoding":"bytes","bytes":[0]}}],"encoding":"base64",)"
                R"("dataSlice":{"offset":0,"length":0},"commitment":"processed",)"
                R"("minContextSlot":null,"withContext":null,"sortResults":null}]})");
}

// A stop is not a failure: the PDA in hand is finished, and the status is 0 even though the
// cycle warned before the signal came.
TEST_F(OperatorOptions, OnceStoppedBySignalEndsWithStatusZero) {
  runner_.script({.delay = 3s});
  Env env = environment();
  env["QUILLON_RUNNER_TIMEOUT"] = "1";
  auto daemon = start(env, {"--once"});
  ASSERT_TRUE(daemon->wait_for_line("To sweep: " + kB)) << daemon->all_output();
  daemon->send(SIGTERM);

  EXPECT_EQ(daemon->wait_for_exit(), 0) << daemon->all_output();
  EXPECT_THAT(events_of(*daemon), Contains(HasSubstr("Failed to POST sweep request")));
  EXPECT_THAT(events_of(*daemon), Contains(" INFO quillon: Stopping on SIGTERM"));
}

// PocketBase sees a login and reads only; the runner sees nothing.
TEST_F(OperatorOptions, ADryRunLooksUpAsUsualAndChangesNothing) {
  records().write_record(kB, now_unix() - 60);
  test_support::FaultProxy pocketbase(pocketbase_->url());
  Env env = environment(pocketbase.url());
  env["QUILLON_DRY_RUN"] = "true";
  auto daemon = start(env, {"--once"});

  EXPECT_EQ(daemon->wait_for_exit(10s), 0) << daemon->all_output();
  EXPECT_THAT(
      events_of(*daemon),
      ElementsAre(" INFO quillon: Deposits to sweep: 2", " INFO quillon: Would sweep " + kA,
                  " INFO quillon: Skipping " + kB + " because it was posted within 4 hours"));
  std::vector<std::string> sent;
  for (const auto& request : pocketbase.requests())
    sent.push_back(request.method + " " + request.path);
  const std::string records_path = std::string("/api/collections/") + kCollection + "/records";
  EXPECT_THAT(sent, ElementsAre("POST /api/collections/_superusers/auth-with-password",
                                std::string("GET /api/collections/") + kCollection,
                                "GET " + records_path, "GET " + records_path));
  EXPECT_THAT(runner_.posts(), IsEmpty());
  EXPECT_EQ(records().record_of(kA), std::nullopt);
}

// Without its collection a dry run creates nothing and looks nothing up: every PDA is due.
TEST_F(OperatorOptions, ADryRunWithoutTheCollectionSaysItWouldCreateIt) {
  test_support::FaultProxy pocketbase(pocketbase_->url());
  Env env = environment(pocketbase.url());
  env["QUILLON_POCKETBASE_COLLECTION"] = "posts_not_made_yet";
  auto daemon = start(env, {"--once", "--dry-run"});

  EXPECT_EQ(daemon->wait_for_exit(10s), 0) << daemon->all_output();
  EXPECT_THAT(events_of(*daemon),
              ElementsAre(" INFO quillon: Would create PocketBase collection posts_not_made_yet",
                          " INFO quillon: Deposits to sweep: 2", " INFO quillon: Would sweep " + kA,
                          " INFO quillon: Would sweep " + kB));
  std::vector<std::string> sent;
  for (const auto& request : pocketbase.requests())
    sent.push_back(request.method + " " + request.path);
  EXPECT_THAT(sent, ElementsAre("POST /api/collections/_superusers/auth-with-password",
                                "GET /api/collections/posts_not_made_yet"));
  EXPECT_THAT(runner_.posts(), IsEmpty());
}

TEST_F(OperatorOptions, ThePasswordComesFromAFileOrFromTheCredentials) {
  const std::string file = write_file("secrets/password", std::string(kPassword) + "\n");
  write_file("credentials/pocketbase-superuser-password", std::string(kPassword) + "\r\n");
  const std::vector<std::pair<std::string, Env>> cases = {
      {"file", {{"QUILLON_POCKETBASE_SUPERUSER_PASSWORD_FILE", file}}},
      {"credentials", {{"CREDENTIALS_DIRECTORY", (work_dir_ / "credentials").string()}}},
  };
  for (const auto& [name, changes] : cases) {
    SCOPED_TRACE(name);
    test_support::FaultProxy pocketbase(pocketbase_->url());
    Env env = environment(pocketbase.url());
    env.erase("QUILLON_POCKETBASE_SUPERUSER_PASSWORD");
    env.insert(changes.begin(), changes.end());
    auto daemon = start(env, {"--once"});

    EXPECT_EQ(daemon->wait_for_exit(10s), 0) << daemon->all_output();
    EXPECT_THAT(events_of(*daemon), Contains(" INFO quillon: Deposits to sweep: 2"));
    ASSERT_FALSE(pocketbase.requests().empty());
    EXPECT_THAT(pocketbase.requests().front().body, HasSubstr(kPassword));  // the login
    EXPECT_THAT(daemon->all_output(), Not(HasSubstr(kPassword)));
  }
}

TEST_F(OperatorOptions, APasswordGivenAsValueAndFileEndsWithStatusTwoBeforeAnyRequest) {
  const std::string file = write_file("password", std::string(kPassword) + "\n");
  test_support::FaultProxy pocketbase(pocketbase_->url());
  Env env = environment(pocketbase.url());
  env["QUILLON_POCKETBASE_SUPERUSER_PASSWORD_FILE"] = file;
  auto daemon = start(env, {"--once"});

  EXPECT_EQ(daemon->wait_for_exit(), 2);
  EXPECT_THAT(daemon->stderr_text(), HasSubstr("--pocketbase-superuser-password and "
                                               "--pocketbase-superuser-password-file " +
                                               file + " are both given"));
  EXPECT_THAT(daemon->all_output(), Not(HasSubstr(kPassword)));
  EXPECT_THAT(pocketbase.requests(), IsEmpty());
  EXPECT_THAT(chain_.request_bodies(), IsEmpty());
}

// What a peer controls reaches a line cut and escaped, and a key in the node's URL path does not
// reach it at all.
TEST_F(OperatorOptions, PeerTextIsCutAndEscapedAndAUrlPathIsHidden) {
  const std::string hostile =
      "\xC2\x9B"
      "2J\xE2\x80\xAE" +
      std::string(99993, 'x');
  runner_.script({.body = hostile});
  auto daemon = start(environment(), {"--once"});
  EXPECT_EQ(daemon->wait_for_exit(10s), 0) << daemon->all_output();
  EXPECT_THAT(events_of(*daemon),
              Contains(" INFO quillon: Body: \\u009b2J\\u202e" + std::string(2048 - 7, 'x') +
                       "\xE2\x80\xA6 (100000 bytes in all)"));

  const std::string key = "k3yInPath0123";
  Env env = environment();
  env["QUILLON_RPC_URL"] = chain_.url() + "/v2/" + key;
  auto keyed = start(env, {"--once"});
  EXPECT_EQ(keyed->wait_for_exit(10s), 1) << keyed->all_output();
  EXPECT_THAT(events_of(*keyed),
              Contains(" WARN quillon: Failed to fetch deposit requests: HTTP status client error "
                       "(404 Not Found) for url (" +
                       chain_.url() + "/***)"));
  EXPECT_THAT(keyed->all_output(), Not(HasSubstr(key)));
}

// A .env that other users may write is refused before anything else: status 2, the file named,
// nothing sent.
TEST_F(OperatorOptions, ADotenvOthersMayWriteEndsWithStatusTwoBeforeAnyRequest) {
  const std::string dotenv = write_file(".env", "QUILLON_CONCURRENCY=2\n");
  ASSERT_EQ(::chmod(dotenv.c_str(), 0666), 0);
  auto daemon = start(environment(), {"--once"});

  EXPECT_EQ(daemon->wait_for_exit(), 2);
  EXPECT_EQ(daemon->stderr_text(),
            "error: refusing to read " + dotenv +
                ": its group or other users may write it (mode 0666); remove their write "
                "permission (chmod go-w)\n");
  EXPECT_THAT(daemon->stdout_lines(), IsEmpty());
  EXPECT_THAT(chain_.request_bodies(), IsEmpty());
  EXPECT_THAT(runner_.posts(), IsEmpty());
}

// The running daemon: its journal and lock are its own alone whatever the umask it was started
// with, its secrets are gone from /proc/<pid>/environ, and a secret given on the command line
// or sent in clear is warned of at start.
TEST_F(OperatorOptions, KeepsTheJournalAndTheSecretsToItself) {
  const std::filesystem::path state = work_dir_ / "state";
  std::filesystem::create_directories(state);
  Env env = environment();
  env["QUILLON_STATE_DIR"] = state.string();
  const mode_t previous_umask = ::umask(0);  // the child inherits it
  auto daemon = start(env, {"--pocketbase-superuser-password", kPassword});
  ::umask(previous_umask);

  ASSERT_TRUE(daemon->wait_for_line(" INFO quillon: Deposits to sweep: 2")) << daemon->all_output();
  EXPECT_THAT(events_of(*daemon),
              Contains(" WARN quillon: --pocketbase-superuser-password is given on the command "
                       "line, where every local user can read it in the process list; give it "
                       "in a file (--pocketbase-superuser-password-file), as the credential "
                       "pocketbase-superuser-password or in QUILLON_POCKETBASE_SUPERUSER_PASSWORD "
                       "instead"));
  for (const char* name : {"post-journal.sqlite3", "post-journal.lock"}) {
    struct stat info{};
    ASSERT_EQ(::stat((state / name).c_str(), &info), 0) << name;
    EXPECT_EQ(info.st_mode & 07777, 0600u) << name;
  }
  const std::string environ_text =
      text::read_file("/proc/" + std::to_string(daemon->pid()) + "/environ").value_or("");
  ASSERT_THAT(environ_text, HasSubstr("QUILLON_POCKETBASE_SUPERUSER_EMAIL=" + std::string(kEmail)));
  EXPECT_THAT(environ_text, Not(HasSubstr(kPassword)));
  EXPECT_THAT(environ_text, Not(HasSubstr("QUILLON_POCKETBASE_SUPERUSER_PASSWORD")));
  daemon->send(SIGTERM);
  EXPECT_EQ(daemon->wait_for_exit(), 0);
}

}  // namespace
}  // namespace quillon
