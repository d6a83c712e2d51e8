// The daemon under a service manager, end to end with the real binary: the stop on SIGTERM and
// SIGINT, the time limits of PocketBase and runner requests, and the notifications.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "daemon_test.hpp"
#include "deposit_fixtures.hpp"
#include "devstack/chain_node.hpp"
#include "devstack/runner.hpp"
#include "fault_proxy.hpp"
#include "test_support/daemon_process.hpp"

namespace quillon {
namespace {

using test_support::DaemonProcess;
using test_support::Env;
using test_support::events_of;
using test_support::key_text;
using test_support::open_deposit_request;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;
using namespace std::chrono_literals;

constexpr const char* kEmail = "ops@example.test";
constexpr const char* kPassword = "pw-Hs6wQe31ZxLp";
constexpr const char* kCollection = "deposit_posts";
constexpr const char* kRecords = "/api/collections/deposit_posts/records";

const std::string kA = key_text(21);
const std::string kB = key_text(22);

class Operations : public test_support::DaemonTest {
 protected:
  Operations() : DaemonTest({kEmail, kPassword, kCollection}) {
    chain_.set_accounts({open_deposit_request(kA), open_deposit_request(kB)});
  }

  // The daemon as shipped (a 60 s pause) unless the fast-cycle build is asked for.
  std::unique_ptr<DaemonProcess> start(const Env& env, const char* binary = QUILLON_BINARY) {
    return std::make_unique<DaemonProcess>(binary, std::vector<std::string>{}, env,
                                           work_dir_.string());
  }

  // The daemon's settings, with PocketBase reached through the witness so that the tests can
  // count what reached it.
  Env environment() { return DaemonTest::environment(witness().url()); }

  // The PDAs the daemon looked up so far.
  std::size_t lookups() const {
    return static_cast<std::size_t>(
        std::ranges::count_if(witness_->requests(), [](const test_support::RecordedRequest& r) {
          return r.method == "GET" && r.path == kRecords;
        }));
  }

  std::optional<pocketbase::PostRecord> record_of(const std::string& pda) {
    return records().record_of(pda);
  }
};

TEST_F(Operations, ASigtermWhileTheRunnerHoldsItsAnswerRecordsItAndTakesNoOtherPda) {
  runner_.script({.delay = 1500ms});
  auto daemon = start(environment());
  ASSERT_TRUE(daemon->wait_for_line("To sweep: " + kA)) << daemon->all_output();
  daemon->send(SIGTERM);

  EXPECT_EQ(daemon->wait_for_exit(), 0) << daemon->all_output();
  const std::string body = R"(Body: {"accepted":true,"deposit_request_pda":")" + kA + R"("})";
  EXPECT_THAT(events_of(*daemon),
              ElementsAre(" INFO quillon: Deposits to sweep: 2", " INFO quillon: To sweep: " + kA,
                          " INFO quillon: Stopping on SIGTERM", " INFO quillon: Status: 200 OK",
                          " INFO quillon: " + body));
  EXPECT_EQ(lookups(), 1u);
  EXPECT_THAT(runner_.posts(), SizeIs(1));
  auto record = record_of(kA);
  ASSERT_TRUE(record);
  EXPECT_TRUE(record->last_posted_unix);
  EXPECT_EQ(record_of(kB), std::nullopt);
}

TEST_F(Operations, ASignalDuringThePauseEndsItWithinASecond) {
  for (const auto& [signal, line] :
       {std::pair{SIGTERM, "Stopping on SIGTERM"}, std::pair{SIGINT, "Stopping on SIGINT"}}) {
    SCOPED_TRACE(line);
    chain_.set_accounts({});
    auto daemon = start(environment());
    ASSERT_TRUE(daemon->wait_for_line("Deposits to sweep: 0")) << daemon->all_output();
    std::this_thread::sleep_for(200ms);  // into the pause
    const auto sent = std::chrono::steady_clock::now();
    daemon->send(signal);
    EXPECT_EQ(daemon->wait_for_exit(5s), 0) << daemon->all_output();
    EXPECT_LT(std::chrono::steady_clock::now() - sent, 1s);
    EXPECT_THAT(events_of(*daemon), Contains(std::string(" INFO quillon: ") + line));
    EXPECT_EQ(std::ranges::count(events_of(*daemon), " INFO quillon: Deposits to sweep: 0"), 1);
  }
}

TEST_F(Operations, ASecondSignalEndsTheProcessAtOnce) {
  runner_.script({.delay = 4s});
  auto daemon = start(environment());
  ASSERT_TRUE(daemon->wait_for_line("To sweep: " + kA)) << daemon->all_output();
  daemon->send(SIGTERM);
  ASSERT_TRUE(daemon->wait_for_line("Stopping on SIGTERM")) << daemon->all_output();
  const auto sent = std::chrono::steady_clock::now();
  daemon->send(SIGTERM);

  EXPECT_EQ(daemon->wait_for_exit(), std::nullopt);
  EXPECT_EQ(daemon->terminating_signal(), SIGTERM);
  EXPECT_LT(std::chrono::steady_clock::now() - sent, 3s);  // well before the runner answers
  EXPECT_EQ(record_of(kA), std::nullopt);
}

// A lookup that never answers is cut by the PocketBase limit and the next PDA handled; a runner
// that never answers is cut by its own limit, and nothing is recorded for its PDA.
TEST_F(Operations, TimeLimitsCutALookupAndARunnerRequestThatNeverAnswer) {
  test_support::FaultProxy pocketbase_proxy(pocketbase_->url());
  // Limits with room for a slow start-up under the sanitizers; answers held far beyond them.
  pocketbase_proxy.arm({.method = "GET", .path = kRecords, .delay = 8s});
  runner_.script({.delay = 8s});
  Env env = DaemonTest::environment(pocketbase_proxy.url());
  env["QUILLON_POCKETBASE_TIMEOUT"] = "3";
  env["QUILLON_RUNNER_TIMEOUT"] = "2";
  auto daemon = start(env);

  auto runner_cut = daemon->wait_for_line("Failed to POST sweep request: ");
  ASSERT_TRUE(runner_cut) << daemon->all_output();
  daemon->send(SIGTERM);
  EXPECT_EQ(daemon->wait_for_exit(), 0) << daemon->all_output();
  const std::vector<std::string> events = events_of(*daemon);
  EXPECT_THAT(events, Contains(" WARN quillon: Failed to read PocketBase state for " + kA +
                               ": failed PocketBase lookup for pda=" + kA));
  EXPECT_THAT(*runner_cut, HasSubstr("Operation timed out after "));
  EXPECT_EQ(record_of(kB), std::nullopt);
}

// A datagram socket that stands in for the service manager's notification socket.
class NotifySocket {
 public:
  explicit NotifySocket(std::filesystem::path path) : path_(std::move(path)) {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path_.c_str());
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ADD_FAILURE() << "cannot bind " << path_;
    }
  }
  ~NotifySocket() { ::close(fd_); }

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

  // The next message, or nothing within `timeout`.
  std::optional<std::string> receive(std::chrono::milliseconds timeout) const {
    timeval limit{.tv_sec = timeout.count() / 1000,
                  .tv_usec = static_cast<suseconds_t>(timeout.count() % 1000 * 1000)};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    char buffer[4096];
    const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
    if (got < 0) return std::nullopt;
    return std::string(buffer, static_cast<std::size_t>(got));
  }

 private:
  std::filesystem::path path_;
  int fd_ = -1;
};

TEST_F(Operations, NotifiesReadinessAfterTheBootstrapThenStatusAndWatchdogPings) {
  NotifySocket notify(work_dir_ / "notify");
  Env env = environment();
  env["NOTIFY_SOCKET"] = notify.path();
  env["WATCHDOG_USEC"] = "400000";
  auto daemon = start(env);

  const std::string status_line = "STATUS=cycle 1: 2 deposit requests, 2 posted, 0 failed";
  std::vector<std::string> messages;
  std::vector<std::string> seen_at_ready;
  // Until the first cycle's status (a slow start under the sanitizers is allowed for), then
  // 2 s of the pause.
  auto until = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < until) {
    auto message = notify.receive(200ms);
    if (!message) continue;
    if (*message == "READY=1") {
      for (const auto& request : witness().requests())
        seen_at_ready.push_back(request.method + " " + request.path);
    }
    if (*message == status_line) until = std::chrono::steady_clock::now() + 2s;
    messages.push_back(*message);
  }
  daemon->send(SIGTERM);
  EXPECT_EQ(daemon->wait_for_exit(), 0) << daemon->all_output();
  while (auto message = notify.receive(200ms))
    messages.push_back(*message);

  // Ready once the collection was read, before the first discovery.
  ASSERT_THAT(messages, Contains("READY=1"));
  EXPECT_EQ(messages.front(), "READY=1");
  EXPECT_THAT(seen_at_ready, Contains(std::string("GET /api/collections/") + kCollection));
  EXPECT_THAT(chain_.request_bodies(), SizeIs(1));
  // Pings for the exchanges of the cycle, the status line, then pings through the pause
  // (every 200 ms of it), and the stop.
  ASSERT_THAT(messages, Contains(status_line));
  const auto status = std::ranges::find(messages, status_line);
  EXPECT_GE(std::count(messages.begin(), status, "WATCHDOG=1"), 7);  // discovery + 3 per PDA
  // 2 s of pause make 10 slices; a loaded machine may run late by a few.
  EXPECT_GE(std::count(status, messages.end(), "WATCHDOG=1"), 6);
  EXPECT_EQ(messages.back(), "STOPPING=1");
  for (const std::string& message : messages)
    std::printf("notified: %s\n", message.c_str());
}

TEST_F(Operations, BadValuesOfTheTimeLimitsEndWithStatusTwoAndSendNothing) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"QUILLON_POCKETBASE_TIMEOUT", "0"},
      {"QUILLON_POCKETBASE_TIMEOUT", "60s"},
      {"QUILLON_RUNNER_TIMEOUT", "86401"},
      {"QUILLON_RUNNER_TIMEOUT", "-1"},
  };
  for (const auto& [variable, value] : cases) {
    SCOPED_TRACE(variable + "=" + value);
    Env env = environment();
    env[variable] = value;
    auto daemon = start(env);
    EXPECT_EQ(daemon->wait_for_exit(), 2);
    EXPECT_THAT(daemon->stderr_text(), HasSubstr("takes whole seconds from 1 to"));
    EXPECT_THAT(daemon->stdout_lines(), IsEmpty());
  }
  EXPECT_THAT(witness().requests(), IsEmpty());
  EXPECT_THAT(chain_.request_bodies(), IsEmpty());
  EXPECT_THAT(runner_.posts(), IsEmpty());
}

// Eight PDAs in hand at once: every open deposit request is posted once and recorded, each
// PDA's lines come as one block, and the next cycle skips them all.
TEST_F(Operations, EightPdasInHandAtOncePostEachOnceAndKeepTheirLinesTogether) {
  std::vector<devstack::ChainAccount> accounts;
  std::set<std::string> pdas;
  for (int seed = 100; seed < 140; ++seed) {
    accounts.push_back(open_deposit_request(key_text(seed)));
    pdas.insert(key_text(seed));
  }
  chain_.set_accounts(accounts);
  runner_.script({.delay = 20ms});
  Env env = environment();
  env["QUILLON_CONCURRENCY"] = "8";
  auto daemon = start(env, QUILLON_FASTCYCLE_BINARY);
  ASSERT_TRUE(daemon->wait_for_line("Deposits to sweep: 40", 2)) << daemon->all_output();
  ASSERT_TRUE(daemon->wait_for_line("Skipping", 40)) << daemon->all_output();
  daemon->send(SIGTERM);
  EXPECT_EQ(daemon->wait_for_exit(), 0) << daemon->all_output();

  std::multiset<std::string> posted;
  for (const auto& post : runner_.posts())
    posted.insert(post.pda);
  EXPECT_EQ(posted, std::multiset<std::string>(pdas.begin(), pdas.end()));
  for (const std::string& pda : pdas)
    EXPECT_TRUE(record_of(pda)) << pda;

  // The first cycle's lines: a block of three per PDA, in any order of PDAs.
  const std::vector<std::string> events = events_of(*daemon);
  ASSERT_GE(events.size(), 1u + 3 * 40);
  EXPECT_EQ(events[0], " INFO quillon: Deposits to sweep: 40");
  std::set<std::string> blocks;
  for (std::size_t i = 1; i < 1 + 3 * 40; i += 3) {
    const std::string prefix = " INFO quillon: To sweep: ";
    ASSERT_TRUE(events[i].starts_with(prefix)) << events[i];
    const std::string pda = events[i].substr(prefix.size());
    EXPECT_EQ(events[i + 1], " INFO quillon: Status: 200 OK");
    EXPECT_THAT(events[i + 2], HasSubstr(pda));
    blocks.insert(pda);
  }
  EXPECT_EQ(blocks, pdas);
}

}  // namespace
}  // namespace quillon
