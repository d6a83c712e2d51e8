// The daemon binary against every fault its three peers can produce. Each fault sits between
// the daemon and a devstack stand-in (a FaultProxy) or is the stand-in itself going down. For
// each one: the exact line the fault must cause, the service still cycling, the next PDA and
// the next cycle handled, no answered post lost, and no secret in the output at trace level.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <set>

#include "deposit_fixtures.hpp"
#include "devstack/chain_node.hpp"
#include "devstack/pocketbase_server.hpp"
#include "devstack/runner.hpp"
#include "fault_proxy.hpp"
#include "peers.hpp"
#include "post_records.hpp"
#include "quillon/cycle/discovery.hpp"
#include "sdk/pubkey.hpp"
#include "test_support/daemon_process.hpp"
#include "test_support/run_awaitable.hpp"

namespace quillon {
namespace {

using test_support::DaemonProcess;
using test_support::Fault;
using test_support::FaultProxy;
using test_support::Reply;
using ::testing::HasSubstr;
using ::testing::Not;

using test_support::Env;

constexpr const char* kEmail = "ops@example.test";
constexpr const char* kPassword = "pw-Rt5hYu20QwEr";
constexpr const char* kApiKey = "apikey-Kd83JsQ1";
constexpr const char* kCollection = "deposit_posts";
constexpr const char* kRecords = "/api/collections/deposit_posts/records";
constexpr const char* kPocketbase401 =
    R"({"data":{},"message":"The request requires valid record authorization token.","status":401})";

const std::string kWriteFailed = "WARN quillon: Failed to write PocketBase state for ";
const std::string kSkipping = "INFO quillon: Skipping ";

using test_support::key_text;
using test_support::now_unix;
using test_support::open_deposit_request;

// A has a record older than 4 hours, so it is posted and its record updated; B has none, so it
// is posted and a record created. Every cycle thus walks both write paths.
const std::string kA = key_text(1);
const std::string kB = key_text(2);

// "WARN quillon: …": a log line without its timestamp.
std::string event_of(const std::string& line) {
  std::size_t start = line.find("Z ");
  if (start == std::string::npos) return line;
  start = line.find_first_not_of(' ', start + 1);
  return start == std::string::npos ? "" : line.substr(start);
}

// The event with what changes from run to run replaced: ephemeral ports and libcurl's
// connect time.
std::string normalised(std::string event) {
  static const std::regex kVarying(R"((port |127\.0\.0\.1:|after )[0-9]+)");
  return std::regex_replace(event, kVarying, "$1<n>");
}

std::size_t count_events(const DaemonProcess& daemon, const std::string& text) {
  return static_cast<std::size_t>(std::ranges::count_if(
      daemon.stdout_lines(), [&](const std::string& line) { return line.contains(text); }));
}

class FaultMatrix : public ::testing::Test {
 protected:
  void SetUp() override {
    chain_.set_accounts({open_deposit_request(kA), open_deposit_request(kB)});
    ASSERT_NO_FATAL_FAILURE(
        test_support::start_peers(chain_, runner_, pocketbase_, kEmail, kPassword));
    chain_proxy_ = std::make_unique<FaultProxy>(chain_.url());
    runner_proxy_ = std::make_unique<FaultProxy>(runner_.url());
    pocketbase_proxy_ = std::make_unique<FaultProxy>(pocketbase_->url());
    work_dir_ = std::filesystem::temp_directory_path() /
                ("quillon-faults-" + std::to_string(::getpid()) + "-" +
                 std::to_string(reinterpret_cast<std::uintptr_t>(this)));
    std::filesystem::create_directories(work_dir_);
    started_unix_ = now_unix();
    prepare_records();
  }

  void TearDown() override { std::filesystem::remove_all(work_dir_); }

  // Every peer behind its proxy, every secret in play, every line written.
  Env environment() const {
    return {
        {"QUILLON_LOG", "trace"},
        {"NO_COLOR", "1"},
        {"QUILLON_RPC_URL", chain_proxy_->url() + "/?api-key=" + kApiKey},
        {"QUILLON_RUNNER_BASE_URL", runner_proxy_->url()},
        {"QUILLON_POCKETBASE_BASE_URL", pocketbase_proxy_->url()},
        {"QUILLON_POCKETBASE_COLLECTION", kCollection},
        {"QUILLON_POCKETBASE_AUTH_TOKEN", static_token_},
        {"QUILLON_POCKETBASE_SUPERUSER_EMAIL", kEmail},
        {"QUILLON_POCKETBASE_SUPERUSER_PASSWORD", kPassword},
    };
  }

  std::unique_ptr<DaemonProcess> start(const Env& env) {
    return std::make_unique<DaemonProcess>(QUILLON_FASTCYCLE_BINARY, std::vector<std::string>{},
                                           env, work_dir_.string());
  }

  // Bootstraps the collection, gives A a record 5 hours old, and takes a valid token for the
  // daemon's static token.
  void prepare_records() {
    records_.emplace(pocketbase_->url(), kCollection, kEmail, kPassword);
    records_->write_record(kA, now_unix() - 18000);
    static_token_ = records_->token();
  }

  std::optional<pocketbase::PostRecord> record_of(const std::string& pda) {
    return records_->record_of(pda);
  }

  // Waits until the cycle after the one that met the fault has run to its end, so the whole
  // recovery is in the output: returns false when the daemon stopped cycling.
  bool wait_for_recovery(DaemonProcess& daemon, std::size_t cycles_to_heal = 1) {
    // A cycle that began before the heal may have written its first line without the test
    // having read it yet; counted short, that cycle would pass for one after the heal.
    daemon.read_available();
    std::size_t cycles = count_events(daemon, "Deposits to sweep: ");
    return daemon.wait_for_line("Deposits to sweep: 2", cycles + 1 + cycles_to_heal).has_value();
  }

  // No post lost: every PDA handed to the runner without an answer is posted again later, and
  // one answered but not recorded is skipped as posted at its next listing while its record is
  // written again; every PDA the runner received ends with a record written during this test;
  // and the last full cycle handled both PDAs without a failure.
  // One sweep per post: every runner request carries a key, the repeat of a post that got no
  // answer carries the key of its first attempt, and the runner executed each PDA once.
  void expect_one_sweep_per_post() {
    std::map<std::string, std::string> first_keys;
    std::map<std::string, int> executions;
    for (const devstack::RunnerPost& post : runner_.posts()) {
      ASSERT_TRUE(post.key) << post.pda;
      EXPECT_THAT(*post.key, ::testing::MatchesRegex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-"
                                                     "[89ab][0-9a-f]{3}-[0-9a-f]{12}"));
      const auto [first, inserted] = first_keys.try_emplace(post.pda, *post.key);
      EXPECT_EQ(*post.key, first->second) << "a repeat of " << post.pda << " with a new key";
      if (post.handling == devstack::RunnerHandling::kExecuted) ++executions[post.pda];
    }
    for (const auto& [pda, count] : executions)
      EXPECT_EQ(count, 1) << pda << " swept more than once";
  }

  void expect_no_post_lost(const DaemonProcess& daemon) {
    std::optional<std::string> sweeping;
    std::set<std::string> owed;  // must be posted again
    std::vector<std::size_t> cycle_starts;
    const auto& lines = daemon.stdout_lines();
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const std::string event = event_of(lines[i]);
      if (event.starts_with("INFO quillon: Deposits to sweep: ")) cycle_starts.push_back(i);
      if (event.starts_with("INFO quillon: To sweep: ")) {
        sweeping = event.substr(std::string_view("INFO quillon: To sweep: ").size());
        owed.erase(*sweeping);
      } else if (event.starts_with("WARN quillon: Failed to POST sweep request: ")) {
        ASSERT_TRUE(sweeping) << event;
        owed.insert(*sweeping);
      } else if (event.starts_with(kWriteFailed)) {
        const std::size_t pda_end = event.find(": ", kWriteFailed.size());
        ASSERT_NE(pda_end, std::string::npos) << event;
        owed.insert(event.substr(kWriteFailed.size(), pda_end - kWriteFailed.size()));
      } else if (event.starts_with(kSkipping)) {
        owed.erase(
            event.substr(kSkipping.size(), event.find(' ', kSkipping.size()) - kSkipping.size()));
      }
    }
    EXPECT_TRUE(owed.empty()) << "posts neither repeated nor recorded again: " << owed.size()
                              << "\n"
                              << daemon.all_output();

    for (const auto& post : runner_.posts()) {
      auto record = record_of(post.pda);
      ASSERT_TRUE(record && record->last_posted_unix) << post.pda;
      EXPECT_GE(*record->last_posted_unix, started_unix_) << post.pda;
    }
    ASSERT_GE(cycle_starts.size(), 2u) << daemon.all_output();
    std::vector<std::string> last_cycle;
    for (std::size_t i = cycle_starts[cycle_starts.size() - 2] + 1; i < cycle_starts.back(); ++i) {
      std::string event = event_of(lines[i]);
      if (event.starts_with("INFO quillon: ") || event.starts_with("WARN quillon: "))
        last_cycle.push_back(event);
    }
    EXPECT_THAT(last_cycle, Not(::testing::Contains(HasSubstr("Failed to"))));
    EXPECT_THAT(last_cycle, ::testing::Contains(HasSubstr(kA)));
    EXPECT_THAT(last_cycle, ::testing::Contains(HasSubstr(kB)));
  }

  // Nothing secret in anything the daemon wrote, at trace level: the RPC provider's key, the
  // password, the static token and every token the daemon presented to PocketBase.
  void expect_no_secret(const DaemonProcess& daemon) {
    const std::string output = daemon.all_output();
    std::vector<std::string> secrets{kApiKey, kPassword, static_token_};
    for (const std::string& token : pocketbase_proxy_->bearer_tokens())
      secrets.push_back(token);
    for (const std::string& secret : secrets) {
      ASSERT_FALSE(secret.empty());
      EXPECT_THAT(output, Not(HasSubstr(secret)));
    }
    EXPECT_THAT(output, Not(HasSubstr("Bearer")));
  }

  devstack::ChainNodeStandIn chain_;
  devstack::RunnerStandIn runner_;
  std::unique_ptr<devstack::PocketbaseServer> pocketbase_;
  std::unique_ptr<FaultProxy> chain_proxy_;
  std::unique_ptr<FaultProxy> runner_proxy_;
  std::unique_ptr<FaultProxy> pocketbase_proxy_;
  std::optional<test_support::PostRecords> records_;
  std::string static_token_;
  std::filesystem::path work_dir_;
  std::int64_t started_unix_ = 0;
};

struct FaultCase {
  std::string name;
  // Arms the fault before the daemon starts; may point a peer's URL past its proxy.
  std::function<void(FaultMatrix&, Env&)> arm;
  // The line the fault must cause, without its timestamp.
  std::string expected;
  // Run once the daemon has started, for a fault that must meet it mid-cycle.
  std::function<void(FaultMatrix&, DaemonProcess&)> during = [](FaultMatrix&, DaemonProcess&) {};
  // Run once the expected line has been seen, to end a fault that lasts (a peer that is down).
  std::function<void(FaultMatrix&)> heal = [](FaultMatrix&) {};
  // The fault is absorbed below the service: no "Failed to" line at all.
  bool quiet = false;
  // How many cycles after the one that met the fault may still show it.
  std::size_t cycles_to_heal = 1;
};

void PrintTo(const FaultCase& c, std::ostream* os) {
  *os << c.name;
}

class FaultCases : public FaultMatrix, public ::testing::WithParamInterface<FaultCase> {
 public:
  // Accessors for the cases, which are written outside the fixture.
  devstack::ChainNodeStandIn& chain() { return chain_; }
  devstack::RunnerStandIn& runner() { return runner_; }
  devstack::PocketbaseServer& pocketbase() { return *pocketbase_; }
  FaultProxy& chain_proxy() { return *chain_proxy_; }
  FaultProxy& runner_proxy() { return *runner_proxy_; }
  FaultProxy& pocketbase_proxy() { return *pocketbase_proxy_; }
  std::string record_id_of(const std::string& pda) {
    auto record = record_of(pda);
    return record ? record->id : "";
  }
};

FaultCases& cases_of(FaultMatrix& fixture) {
  return static_cast<FaultCases&>(fixture);
}

TEST_P(FaultCases, IsReportedAndNoPostIsLost) {
  const FaultCase& c = GetParam();
  Env env = environment();
  c.arm(*this, env);
  auto daemon = start(env);
  c.during(*this, *daemon);
  auto line = daemon->wait_for_line(c.expected.substr(0, c.expected.find("<n>")), 1,
                                    std::chrono::seconds(90));
  ASSERT_TRUE(line) << daemon->all_output();
  EXPECT_EQ(normalised(event_of(*line)), c.expected);
  c.heal(*this);
  ASSERT_TRUE(wait_for_recovery(*daemon, c.cycles_to_heal)) << daemon->all_output();
  daemon->kill();
  for (const FaultProxy* proxy : {chain_proxy_.get(), runner_proxy_.get(), pocketbase_proxy_.get()})
    EXPECT_EQ(proxy->unfired(), 0) << "a fault never met the daemon";
  if (c.quiet) EXPECT_EQ(count_events(*daemon, "Failed to "), 0u) << daemon->all_output();
  expect_no_post_lost(*daemon);
  expect_one_sweep_per_post();
  expect_no_secret(*daemon);
}

// Arms `fault` on the proxy that `proxy` picks.
std::function<void(FaultMatrix&, Env&)> on(FaultProxy& (FaultCases::*proxy)(), Fault fault) {
  return [proxy, fault](FaultMatrix& fixture, Env&) { (cases_of(fixture).*proxy)().arm(fault); };
}

const std::string kFetchFailed = "WARN quillon: Failed to fetch deposit requests: ";
const std::string kPostFailed = "WARN quillon: Failed to POST sweep request: ";
const std::string kRetried =
    "WARN quillon: PocketBase request returned 401 Unauthorized, refreshing auth token and "
    "retrying once";

// The stand-in behind `url` starts again on the port it had.
void restart(auto& stand_in) {
  const std::string url = stand_in.url();
  ASSERT_TRUE(stand_in.start("127.0.0.1", std::stoi(url.substr(url.rfind(':') + 1))));
}

void restart(devstack::PocketbaseServer& server) {
  auto restarted = server.restart();
  ASSERT_TRUE(restarted) << restarted.error();
}

Fault rpc(Fault fault) {
  fault.method = "POST";
  fault.path = "/";
  return fault;
}

Fault sweep(Fault fault) {
  fault.method = "POST";
  fault.path = "/sweep-deposit";
  return fault;
}

Fault lookup(Fault fault) {
  fault.method = "GET";
  fault.path = kRecords;
  return fault;
}

const Reply kUnanswered{.close_without_reply = true};

std::vector<FaultCase> chain_node_faults() {
  return {
      {.name = "ChainNodeRefusesConnections",
       .arm =
           [](FaultMatrix& f, Env& env) {
             auto& chain = cases_of(f).chain();
             env["QUILLON_RPC_URL"] = chain.url() + "/?api-key=" + kApiKey;
             chain.stop();
           },
       .expected =
           kFetchFailed +
           "Failed to connect to 127.0.0.1 port <n> after <n> ms: Couldn't connect to server",
       .heal = [](FaultMatrix& f) { restart(cases_of(f).chain()); }},
      {.name = "ChainNodeResetsBeforeAnswering",
       .arm = on(&FaultCases::chain_proxy, rpc({.reply = kUnanswered})),
       .expected = kFetchFailed + "Empty reply from server"},
      {.name = "ChainNodeResetsMidBody",
       .arm = on(&FaultCases::chain_proxy, rpc({.close_after_body_bytes = 40})),
       .expected =
           kFetchFailed +
           "error decoding response body: transfer closed with 1217 bytes remaining to read"},
      {.name = "ChainNodeSendsTruncatedJson",
       .arm = on(&FaultCases::chain_proxy,
                 rpc({.reply = Reply::json(200, R"({"jsonrpc":"2.0","id":0,"result":[)")})),
       .expected = kFetchFailed + "error decoding response body: incomplete JSON"},
      {.name = "ChainNodeSendsHtml",
       .arm = on(&FaultCases::chain_proxy,
                 rpc({.reply = Reply::text(200, "<html>502 Bad Gateway</html>", "text/html")})),
       .expected = kFetchFailed + "error decoding response body: syntax error"},
      {.name = "ChainNodeSendsThreeHundredMegabytes",
       .arm =
           [](FaultMatrix& f, Env&) {
             // 300 MiB: a well-formed answer listing no account, padded with blanks.
             std::string body = R"({"jsonrpc":"2.0","id":0,"result":)";
             body.append(std::size_t{300} << 20, ' ');
             body += "[]}";
             cases_of(f).chain_proxy().arm(rpc({.reply = Reply::json(200, std::move(body))}));
           },
       .expected = "INFO quillon: Deposits to sweep: 0",
       .quiet = true},
      {.name = "ChainNodeStallsPastTheThirtySecondLimit",
       // The one case that takes the real limit's time: the RPC client's own 30 s bound on an
       // exchange, which the runner and PocketBase requests do not have.
       .arm = on(&FaultCases::chain_proxy, rpc({.delay = std::chrono::seconds(35)})),
       .expected =
           kFetchFailed + "Operation timed out after <n> milliseconds with 0 bytes received"},
      {.name = "ChainNodeSendsDeeplyNestedJson",
       .arm =
           [](FaultMatrix& f, Env&) {
             std::string body = R"({"jsonrpc":"2.0","id":0,"result":)";
             body += std::string(100'000, '[') + std::string(100'000, ']') + "}";
             cases_of(f).chain_proxy().arm(rpc({.reply = Reply::json(200, std::move(body))}));
           },
       .expected = kFetchFailed + "error decoding response body: too deep"},
      {.name = "ChainNodeSendsInvalidUtf8InAKey",
       .arm = on(&FaultCases::chain_proxy,
                 rpc({.reply = Reply::json(
                          200, "{\"jsonrpc\":\"2.0\",\"id\":0,\"\xff\xfe\":1,\"result\":[]}")})),
       .expected = kFetchFailed + "error decoding response body: syntax error"},
      {.name = "ChainNodeSendsHugeNumbers",
       .arm =
           [](FaultMatrix& f, Env&) {
             std::string body = R"({"jsonrpc":"2.0","id":0,"result":[{"pubkey":")" + kA +
                                R"(","account":{"lamports":)" + std::string(400, '9') +
                                R"(,"data":["","base64"],"owner":")" +
                                deposit_program_id().to_string() +
                                R"(","executable":false,"rentEpoch":1e400,"space":0}}]})";
             cases_of(f).chain_proxy().arm(rpc({.reply = Reply::json(200, std::move(body))}));
           },
       .expected =
           kFetchFailed + "data did not match any variant of untagged enum OptionalContext"},
      {.name = "ChainNodeSendsATenMegabyteKey",
       .arm =
           [](FaultMatrix& f, Env&) {
             std::string body = R"({"jsonrpc":"2.0","id":0,"result":[{"pubkey":")" +
                                std::string(10 << 20, '1') +
                                R"(","account":{"lamports":1,"data":["","base64"],"owner":")" +
                                deposit_program_id().to_string() +
                                R"(","executable":false,"rentEpoch":0,"space":0}}]})";
             cases_of(f).chain_proxy().arm(rpc({.reply = Reply::json(200, std::move(body))}));
           },
       .expected = kFetchFailed + "parse error: expected Pubkey"},
      {.name = "ChainNodeRateLimitsSixTimesInARow",
       .arm = [](FaultMatrix& f, Env&) { cases_of(f).chain().inject_rate_limit(6, "0"); },
       .expected = kFetchFailed + "HTTP status client error (429 Too Many Requests) for url "
                                  "(http://127.0.0.1:<n>/?api-key=***)"},
  };
}

std::vector<FaultCase> runner_faults() {
  return {
      {.name = "RunnerRefusesConnections",
       .arm =
           [](FaultMatrix& f, Env& env) {
             auto& runner = cases_of(f).runner();
             env["QUILLON_RUNNER_BASE_URL"] = runner.url();
             runner.stop();
           },
       .expected =
           kPostFailed +
           "Failed to connect to 127.0.0.1 port <n> after <n> ms: Couldn't connect to server",
       .heal = [](FaultMatrix& f) { restart(cases_of(f).runner()); }},
      {.name = "RunnerResetsBeforeAnswering",
       .arm = on(&FaultCases::runner_proxy, sweep({.reply = kUnanswered})),
       .expected = kPostFailed + "Empty reply from server"},
      {.name = "RunnerAnswerIsLostAfterTheSweepStarted",
       .arm = on(&FaultCases::runner_proxy, sweep({.close_without_reply = true})),
       .expected = kPostFailed + "Empty reply from server"},
      {.name = "RunnerResetsMidBody",
       .arm = on(&FaultCases::runner_proxy, sweep({.close_after_body_bytes = 10})),
       .expected = "INFO quillon: Body: ",
       .quiet = true},
      {.name = "RunnerAnswersSlowly",
       .arm = on(&FaultCases::runner_proxy, sweep({.delay = std::chrono::milliseconds(2500)})),
       .expected = "INFO quillon: Status: 200 OK",
       .quiet = true},
      {.name = "RunnerAnswersInvalidUtf8",
       .arm = on(&FaultCases::runner_proxy,
                 sweep({.reply = Reply::text(200, "swept \xff\xfe", "text/plain; charset=utf-8")})),
       .expected = "INFO quillon: Body: swept \xEF\xBF\xBD\xEF\xBF\xBD",
       .quiet = true},
      {.name = "RunnerRestartsBetweenTwoRequests",
       .arm =
           [](FaultMatrix& f, Env& env) {
             auto& fixture = cases_of(f);
             env["QUILLON_RUNNER_BASE_URL"] = fixture.runner().url();
             // A's record write is held while the runner restarts behind the pooled connection.
             fixture.pocketbase_proxy().arm({.method = "PATCH",
                                             .path = std::string(kRecords) + "/*",
                                             .delay = std::chrono::milliseconds(1500)});
           },
       .expected = "INFO quillon: To sweep: " + kB,
       .during =
           [](FaultMatrix& f, DaemonProcess& daemon) {
             ASSERT_TRUE(daemon.wait_for_line("INFO quillon: Body: ")) << daemon.all_output();
             cases_of(f).runner().stop();
             restart(cases_of(f).runner());
           },
       .quiet = true},
      {.name = "RunnerClosesAPooledConnection",
       .arm = on(&FaultCases::runner_proxy, sweep({.pass_first = 1, .reply = kUnanswered})),
       .expected = "INFO quillon: To sweep: " + kB,
       .quiet = true},
  };
}

std::vector<FaultCase> pocketbase_faults() {
  return {
      {.name = "PocketbaseRefusesConnectionsMidCycle",
       .arm =
           [](FaultMatrix& f, Env& env) {
             auto& fixture = cases_of(f);
             env["QUILLON_POCKETBASE_BASE_URL"] = fixture.pocketbase().url();
             // The runner holds A's post long enough for PocketBase to go down behind it.
             fixture.runner_proxy().arm(sweep({.delay = std::chrono::milliseconds(1500)}));
           },
       // A's write may still be served: the server finishes what it has in hand before it
       // ends; the lookup of B cannot be.
       .expected = "WARN quillon: Failed to read PocketBase state for " + kB +
                   ": failed PocketBase lookup for pda=" + kB,
       .during =
           [](FaultMatrix& f, DaemonProcess& daemon) {
             ASSERT_TRUE(daemon.wait_for_line("To sweep: " + kA)) << daemon.all_output();
             cases_of(f).pocketbase().stop();
           },
       .heal = [](FaultMatrix& f) { restart(cases_of(f).pocketbase()); }},
      {.name = "PocketbaseResetsBeforeAnswering",
       .arm =
           [](FaultMatrix& f, Env&) {
             auto& proxy = cases_of(f).pocketbase_proxy();
             // The connection of the start-up is closed behind the client's back, so the
             // lookup goes out on a fresh one, and that one is closed unanswered.
             proxy.arm({.method = "GET",
                        .path = "/api/collections/deposit_posts",
                        .close_after_reply = true});
             proxy.arm(lookup({.reply = kUnanswered}));
           },
       .expected = "WARN quillon: Failed to read PocketBase state for " + kA +
                   ": failed PocketBase lookup for pda=" + kA},
      {.name = "PocketbaseResetsMidBody",
       .arm = on(&FaultCases::pocketbase_proxy, lookup({.close_after_body_bytes = 12})),
       .expected = "WARN quillon: Failed to read PocketBase state for " + kA +
                   ": failed to parse PocketBase lookup response for pda=" + kA},
      {.name = "PocketbaseSendsHtml",
       .arm = on(&FaultCases::pocketbase_proxy,
                 lookup({.reply = Reply::text(200, "<html>oops</html>", "text/html")})),
       .expected = "WARN quillon: Failed to read PocketBase state for " + kA +
                   ": failed to parse PocketBase lookup response for pda=" + kA},
      {.name = "PocketbaseSendsDeeplyNestedJson",
       .arm = on(&FaultCases::pocketbase_proxy,
                 lookup({.reply = Reply::json(200, R"({"items":)" + std::string(100'000, '[') +
                                                       std::string(100'000, ']') + "}")})),
       .expected = "WARN quillon: Failed to read PocketBase state for " + kA +
                   ": failed to parse PocketBase lookup response for pda=" + kA},
      {.name = "PocketbaseSendsInvalidUtf8InAKey",
       .arm = on(&FaultCases::pocketbase_proxy,
                 lookup({.reply = Reply::json(200, "{\"\xc3\x28\":1,\"items\":[]}")})),
       .expected = "WARN quillon: Failed to read PocketBase state for " + kA +
                   ": failed to parse PocketBase lookup response for pda=" + kA},
      {.name = "PocketbaseSendsAHugeTime",
       // Beyond 64 bits the time counts as absent: A is posted and its record updated.
       .arm =
           [](FaultMatrix& f, Env&) {
             auto& fixture = cases_of(f);
             fixture.pocketbase_proxy().arm(lookup(
                 {.reply = Reply::json(200, R"({"items":[{"id":")" + fixture.record_id_of(kA) +
                                                R"(","pda":")" + kA + R"(","last_posted_unix":)" +
                                                std::string(40, '9') + "}]}")}));
           },
       .expected = "INFO quillon: To sweep: " + kA,
       .quiet = true},
      {.name = "PocketbaseSendsATenMegabyteRecordId",
       .arm =
           [](FaultMatrix& f, Env&) {
             cases_of(f).pocketbase_proxy().arm(
                 lookup({.reply = Reply::json(200, R"({"items":[{"id":")" +
                                                       std::string(10 << 20, 'x') + R"("}]})")}));
           },
       .expected = "WARN quillon: Failed to write PocketBase state for " + kA +
                   ": failed PocketBase upsert for pda=" + kA,
       // The next cycle's write of A's post goes to that id again and is refused before it is
       // sent; the one after finds A's record anew.
       .cycles_to_heal = 2},
      {.name = "PocketbaseClosesAPooledConnection",
       .arm = on(&FaultCases::pocketbase_proxy, lookup({.reply = kUnanswered})),
       .expected = "INFO quillon: To sweep: " + kA,
       .quiet = true},
      {.name = "TokenRejectedAtStartUp",
       .arm = on(&FaultCases::pocketbase_proxy, {.method = "GET",
                                                 .path = "/api/collections/deposit_posts",
                                                 .reply = Reply::json(401, kPocketbase401)}),
       .expected = kRetried,
       .quiet = true},
      {.name = "TokenRejectedAtLookup",
       .arm =
           on(&FaultCases::pocketbase_proxy, lookup({.reply = Reply::json(401, kPocketbase401)})),
       .expected = kRetried,
       .quiet = true},
      {.name = "TokenRejectedAtRecordCreation",
       .arm = on(&FaultCases::pocketbase_proxy,
                 {.method = "POST", .path = kRecords, .reply = Reply::json(401, kPocketbase401)}),
       .expected = kRetried,
       .quiet = true},
      {.name = "TokenRejectedAtRecordUpdate",
       .arm = on(&FaultCases::pocketbase_proxy, {.method = "PATCH",
                                                 .path = std::string(kRecords) + "/*",
                                                 .reply = Reply::json(403, kPocketbase401)}),
       .expected = "WARN quillon: PocketBase request returned 403 Forbidden, refreshing auth "
                   "token and retrying once",
       .quiet = true},
      {.name = "TokenRejectedAndRenewalRefused",
       .arm =
           [](FaultMatrix& f, Env&) {
             auto& proxy = cases_of(f).pocketbase_proxy();
             proxy.arm(lookup({.reply = Reply::json(401, kPocketbase401)}));
             proxy.arm(
                 {.method = "POST", .path = "/api/*", .times = 2, .reply = Reply::json(500, "{}")});
           },
       .expected = "WARN quillon: Failed to read PocketBase state for " + kA +
                   ": PocketBase superuser auth failed for all known endpoints"},
      {.name = "UniqueIndexRefusesASecondRecord",
       // The lookup misses A's record, so the write tries to create a second one.
       .arm = on(
           &FaultCases::pocketbase_proxy,
           lookup(
               {.reply = Reply::json(
                    200, R"({"items":[],"page":1,"perPage":1,"totalItems":0,"totalPages":0})")})),
       .expected = "WARN quillon: Failed to write PocketBase state for " + kA +
                   ": PocketBase upsert failed for pda=" + kA +
                   R"( status=400 Bad Request body={"data":{"pda":{"code":"validation_not_unique",)"
                   R"("message":"Value must be unique."}},"message":"Failed to create record.",)"
                   R"("status":400})"},
  };
}

// A store that reads but refuses every record write for three cycles (a full disk): the runner
// hears of each PDA once, and both records land in the cycle after.
TEST_F(FaultMatrix, WritesRefusedForThreeCyclesPostEachPdaOnceAndTheRecordsLandAfter) {
  // Every write of A updates its record, a server error saying nothing against its id; every
  // write of B creates one.
  pocketbase_proxy_->arm({.method = "PATCH",
                          .path = std::string(kRecords) + "/*",
                          .times = 3,
                          .reply = Reply::json(500, R"({"message":"disk full"})")});
  pocketbase_proxy_->arm({.method = "POST",
                          .path = kRecords,
                          .times = 3,
                          .reply = Reply::json(500, R"({"message":"disk full"})")});
  auto daemon = start(environment());
  ASSERT_TRUE(daemon->wait_for_line("Deposits to sweep: 2", 5)) << daemon->all_output();
  daemon->kill();

  EXPECT_EQ(pocketbase_proxy_->unfired(), 0) << daemon->all_output();
  std::multiset<std::string> received;
  for (const auto& post : runner_.posts())
    received.insert(post.pda);
  EXPECT_EQ(received, (std::multiset<std::string>{kA, kB}));
  EXPECT_EQ(count_events(*daemon, "Failed to write PocketBase state for "), 6u);
  EXPECT_GE(count_events(*daemon, "because it was posted within 4 hours"), 6u);
  for (const std::string& pda : {kA, kB}) {
    auto record = record_of(pda);
    ASSERT_TRUE(record && record->last_posted_unix) << pda;
    EXPECT_GE(*record->last_posted_unix, started_unix_) << pda;
  }
}

std::vector<FaultCase> all_faults() {
  std::vector<FaultCase> all;
  for (auto group : {chain_node_faults, runner_faults, pocketbase_faults}) {
    for (FaultCase& c : group())
      all.push_back(std::move(c));
  }
  return all;
}

INSTANTIATE_TEST_SUITE_P(Peers, FaultCases, ::testing::ValuesIn(all_faults()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace quillon
