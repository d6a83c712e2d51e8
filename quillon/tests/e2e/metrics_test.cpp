// The metrics endpoint of the real daemon binary against the devstack stand-ins, read by the
// real Prometheus tools: promtool checks the text, and a Prometheus server of the test's own
// scrapes the daemon, answers a query, runs every query of the shipped dashboard and evaluates
// the shipped alert rules.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

#include "daemon_test.hpp"
#include "deposit_fixtures.hpp"
#include "deposit_program_ids.hpp"
#include "http/client.hpp"
#include "quillon/service/build_identity.hpp"
#include "test_support/daemon_process.hpp"
#include "test_support/fake_server.hpp"
#include "test_support/run_awaitable.hpp"
#include "text/file.hpp"

namespace quillon {
namespace {

using namespace std::chrono_literals;
using test_support::DaemonProcess;
using test_support::key_text;
using ::testing::HasSubstr;

constexpr const char* kEmail = "metrics@example.test";
constexpr const char* kPassword = "pw-Qe7rLx20VmTc";
constexpr const char* kCollection = "metric_posts";

// The full path of an installed program; the test fails without it, since scripts/install-deps
// installs it.
std::string installed(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr ? path : "/usr/bin:/bin";
  while (!dirs.empty()) {
    const std::string dir(dirs.substr(0, dirs.find(':')));
    dirs.remove_prefix(std::min(dirs.size(), dir.size() + 1));
    const std::string candidate = dir + "/" + program;
    if (!dir.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  ADD_FAILURE() << program << " is not installed; scripts/install-deps installs it (Debian "
                << "package prometheus)";
  return {};
}

// The text of a file of the source tree.
std::string file_text(const std::filesystem::path& path) {
  auto content = text::read_file(path);
  EXPECT_TRUE(content) << "cannot read " << path << ": " << content.error().message();
  return content.value_or("");
}

// The open deposit requests of seeds 1 to `last`.
std::vector<devstack::ChainAccount> deposit_requests(int last) {
  std::vector<devstack::ChainAccount> accounts;
  for (int seed = 1; seed <= last; ++seed)
    accounts.push_back(test_support::open_deposit_request(key_text(seed)));
  return accounts;
}

// The number an instant query's sample holds.
double sample_value(const boost::json::value& sample) {
  return std::stod(std::string(sample.at("value").at(1).as_string()));
}

class MetricsEndToEnd : public test_support::DaemonTest {
 protected:
  MetricsEndToEnd() : DaemonTest({kEmail, kPassword, kCollection}) {}

  // The daemon's settings, with PocketBase behind the witness, which counts its requests.
  std::map<std::string, std::string> environment() {
    auto env = DaemonTest::environment(witness().url());
    env["QUILLON_METRICS_LISTEN"] = metrics_address_;
    return env;
  }

  // The production daemon (a 60 s pause) after one cycle over three due PDAs and one posted a
  // minute ago, with its start line.
  std::unique_ptr<DaemonProcess> run_one_cycle() {
    chain_.set_accounts(deposit_requests(4));
    records().write_record(key_text(4), test_support::now_unix() - 60);
    auto env = environment();
    env["QUILLON_LOG"] = "info";
    auto daemon = std::make_unique<DaemonProcess>(QUILLON_BINARY, std::vector<std::string>{}, env,
                                                  work_dir_.string());
    // The last PDA of the cycle; its cycle has ended before the daemon serves another request.
    EXPECT_TRUE(daemon->wait_for_line("Skipping " + key_text(4))) << daemon->all_output();
    return daemon;
  }

  http::Response get(const std::string& url) {
    boost::asio::io_context io;
    auto client = http::Client::create(io.get_executor());
    auto response = test_support::run_awaitable(io, client->send({.url = url, .timeout = 5s}));
    EXPECT_TRUE(response) << url << ": " << response.error().message;
    return response ? *response : http::Response{};
  }

  std::string metrics_url() const { return "http://" + metrics_address_; }

  // A Prometheus server of the test's own that scrapes the daemon every second as the job
  // "quillon" and evaluates the rules of `rule_file`, when given, as often.
  std::unique_ptr<DaemonProcess> start_prometheus(const std::string& rule_file = {}) {
    const std::string prometheus = installed("prometheus");
    std::ofstream config(work_dir_ / "prometheus.yml");
    config << "global:\n"
              "  scrape_interval: 1s\n"
              "  scrape_timeout: 1s\n"
              "  evaluation_interval: 1s\n";
    if (!rule_file.empty()) config << "rule_files: ['" << rule_file << "']\n";
    config << "scrape_configs:\n"
              "  - job_name: quillon\n"
              "    static_configs:\n"
              "      - targets: ['"
           << metrics_address_ << "']\n";
    config.close();
    return std::make_unique<DaemonProcess>(
        prometheus,
        std::vector<std::string>{"--config.file=" + (work_dir_ / "prometheus.yml").string(),
                                 "--storage.tsdb.path=" + (work_dir_ / "tsdb").string(),
                                 "--web.listen-address=" + prometheus_address_, "--log.level=warn"},
        test_support::Env{}, work_dir_.string());
  }

  // The server's reply to GET /api/v1/<path>, whatever its status; null while it does not
  // answer yet.
  boost::json::value prometheus_api(const std::string& path,
                                    std::vector<std::pair<std::string, std::string>> query = {}) {
    boost::asio::io_context io;
    auto client = http::Client::create(io.get_executor());
    auto answer = test_support::run_awaitable(
        io, client->send({.url = "http://" + prometheus_address_ + "/api/v1/" + path,
                          .query = std::move(query),
                          .timeout = 5s}));
    if (!answer || answer->status == 503) return nullptr;  // not listening, or still starting
    boost::system::error_code invalid;
    boost::json::value reply = boost::json::parse(answer->body, invalid);
    EXPECT_FALSE(invalid) << path << ": " << answer->body;
    return reply;
  }

  // The series an instant query returns; empty while the server does not answer yet.
  boost::json::array query(const std::string& promql) {
    const boost::json::value reply = prometheus_api("query", {{"query", promql}});
    if (reply.is_null()) return {};
    EXPECT_EQ(reply.at("status"), "success") << promql << ": " << boost::json::serialize(reply);
    if (reply.at("status") != "success") return {};
    return reply.at("data").at("result").as_array();
  }

  // Asks until `done` holds for the answer to `promql`, for a minute at most; the last answer.
  boost::json::array query_until(const std::string& promql,
                                 const std::function<bool(const boost::json::array&)>& done) {
    boost::json::array result;
    for (auto deadline = std::chrono::steady_clock::now() + 60s;
         std::chrono::steady_clock::now() < deadline;) {
      result = query(promql);
      if (done(result)) break;
      std::this_thread::sleep_for(250ms);
    }
    return result;
  }

  std::string metrics_address_ = "127.0.0.1:" + std::to_string(test_support::unused_port());
  std::string prometheus_address_ = "127.0.0.1:" + std::to_string(test_support::unused_port());
};

TEST_F(MetricsEndToEnd, ServesTheCycleAsTextThatPromtoolAccepts) {
  const std::string promtool = installed("promtool");
  auto daemon = run_one_cycle();

  const http::Response scraped = get(metrics_url() + "/metrics");
  EXPECT_EQ(scraped.status, 200);
  EXPECT_EQ(scraped.header("content-type"), "text/plain; version=0.0.4; charset=utf-8");
  ASSERT_EQ(runner_.posts().size(), 3u);
  for (const char* sample : {
           "quillon_cycles_total 1\n",
           "quillon_discovery_failures_total 0\n",
           "quillon_deposit_requests 4\n",
           "quillon_sweep_requests_total{outcome=\"answered\"} 3\n",
           "quillon_sweep_requests_total{outcome=\"not_sent\"} 0\n",
           "quillon_runner_responses_total{status_class=\"2xx\"} 3\n",
           "quillon_runner_responses_total{status_class=\"5xx\"} 0\n",
           "quillon_skipped_total 1\n",
           "quillon_records_ahead_of_clock_total 0\n",
           "quillon_store_failures_total{operation=\"read\"} 0\n",
           "quillon_store_failures_total{operation=\"write\"} 0\n",
           "quillon_pocketbase_token_renewals_total 0\n",
           "quillon_rpc_requests_total 1\n",
           "# TYPE process_resident_memory_bytes gauge\n",
           "# TYPE process_start_time_seconds gauge\n",
           "quillon_exchanges_in_flight 0\n",
           "quillon_pending_records 0\n",
           "# TYPE quillon_request_duration_seconds histogram\n",
       }) {
    EXPECT_THAT(scraped.body, HasSubstr(sample));
  }
  // Which build this is, as the start line names it too: the commit of this checkout, or
  // "unknown" outside git.
  const std::string revision(build_revision());
  EXPECT_THAT(revision, ::testing::MatchesRegex("unknown|[0-9a-f]{40}"));
  EXPECT_THAT(
      scraped.body,
      HasSubstr("quillon_build_info{version=\"" QUILLON_VERSION "\",revision=\"" + revision +
                "\",program_id=\"" + std::string(deposit_program_ids::kConfigured) + "\"} 1\n"));
  ASSERT_FALSE(daemon->stdout_lines().empty());
  EXPECT_THAT(
      daemon->stdout_lines().front(),
      ::testing::EndsWith(" INFO quillon::build: Starting quillon " QUILLON_VERSION " (revision " +
                          revision + ")"));
  // An unsplit daemon is shard 0 of 1; nothing failed to reach the journal or expired.
  for (const char* sample :
       {"quillon_shard 0\n", "quillon_shards 1\n", "quillon_journal_write_failures_total 0\n",
        "quillon_expired_posts_total 0\n"}) {
    EXPECT_THAT(scraped.body, HasSubstr(sample));
  }
  // Every request each peer was sent, timed.
  const struct {
    std::string peer;
    std::size_t requests;  // as the peer received them
  } peers[] = {{"rpc", chain_.request_bodies().size()},
               {"runner", runner_.posts().size()},
               {"pocketbase", witness().requests().size()}};
  for (const auto& peer : peers) {
    ASSERT_GT(peer.requests, 0u) << peer.peer;
    EXPECT_THAT(scraped.body, HasSubstr("quillon_request_duration_seconds_count{peer=\"" +
                                        peer.peer + "\"} " + std::to_string(peer.requests) + "\n"));
    EXPECT_THAT(scraped.body,
                HasSubstr("quillon_request_duration_seconds_bucket{peer=\"" + peer.peer +
                          "\",le=\"+Inf\"} " + std::to_string(peer.requests) + "\n"));
  }
  // Nothing the daemon handles reaches a label or a value: no PDA, URL or secret.
  for (const std::string& secret : {key_text(1), chain_.url(), std::string(kPassword)}) {
    EXPECT_THAT(scraped.body, ::testing::Not(HasSubstr(secret)));
  }

  const std::filesystem::path body = work_dir_ / "metrics.txt";
  std::ofstream(body) << scraped.body;
  DaemonProcess check("/bin/sh", {"-c", "exec \"$0\" check metrics < \"$1\"", promtool, body}, {},
                      work_dir_.string());
  EXPECT_EQ(check.wait_for_exit(), 0) << check.all_output();
  EXPECT_EQ(check.all_output(), "");

  // Started, making progress, and the discovery of the cycle succeeded.
  for (const char* check : {"/healthz", "/livez", "/readyz"}) {
    const http::Response health = get(metrics_url() + check);
    EXPECT_EQ(health.status, 200) << check;
    EXPECT_EQ(health.body, "ok\n") << check;
  }
}

TEST_F(MetricsEndToEnd, APrometheusServerScrapesTheDaemonAndAnswersAQuery) {
  auto daemon = run_one_cycle();
  const std::size_t posts = runner_.posts().size();
  ASSERT_EQ(posts, 3u);
  auto server = start_prometheus();

  // Prometheus needs a few seconds to start and a scrape to take place; every sample it can
  // have was taken after the cycle, so the first answer is the final one.
  const std::string answered = "quillon_sweep_requests_total{outcome=\"answered\"}";
  const boost::json::array result =
      query_until(answered, [](const boost::json::array& series) { return !series.empty(); });
  ASSERT_EQ(result.size(), 1u) << "no answer to " << answered << "\n" << server->all_output();
  EXPECT_EQ(result[0].at("metric").at("job"), "quillon");
  EXPECT_EQ(result[0].at("value").at(1), boost::json::value(std::to_string(posts)));
}

// What an operator imports on day one, tried on a real Prometheus that watches a daemon at
// work: every query of the dashboard parses and returns series, and the alert rules load,
// evaluate without error and stay silent while all is well.
TEST_F(MetricsEndToEnd, TheDashboardsQueriesAndTheAlertRulesWorkOnAPrometheusServer) {
  auto server = start_prometheus(QUILLON_MONITORING_DIR "/quillon-alerts.yml");
  chain_.set_accounts(deposit_requests(4));
  auto daemon = std::make_unique<DaemonProcess>(
      QUILLON_FASTCYCLE_BINARY, std::vector<std::string>{}, environment(), work_dir_.string());
  // Two more deposit requests open once Prometheus has watched a few cycles, so that the runner's
  // requests, like the others, are seen to rise.
  const auto cycles_seen = [](double at_least) {
    return [at_least](const boost::json::array& series) {
      return !series.empty() && sample_value(series[0]) >= at_least;
    };
  };
  ASSERT_THAT(query_until("quillon_cycles_total", cycles_seen(3)), ::testing::SizeIs(1))
      << server->all_output() << daemon->all_output();
  chain_.set_accounts(deposit_requests(6));
  ASSERT_THAT(query_until("quillon_sweep_requests_total{outcome=\"answered\"}", cycles_seen(6)),
              ::testing::SizeIs(1))
      << daemon->all_output();
  ASSERT_EQ(runner_.posts().size(), 6u);

  // The panels' queries as Grafana sends them, for this daemon.
  const auto as_sent = [this](std::string promql) {
    for (const auto& [variable, value] :
         {std::pair<std::string, std::string>{"$__rate_interval", "1m"},
          {"$job", "quillon"},
          {"$instance", metrics_address_}}) {
      for (std::size_t at = promql.find(variable); at != std::string::npos;
           at = promql.find(variable, at + value.size())) {
        promql.replace(at, variable.size(), value);
      }
    }
    return promql;
  };
  const boost::json::value dashboard =
      boost::json::parse(file_text(QUILLON_MONITORING_DIR "/quillon-dashboard.json"));
  std::size_t queries = 0;
  std::function<void(const boost::json::array&)> check_panels =
      [&](const boost::json::array& panels) {
        for (const boost::json::value& panel : panels) {
          const std::string title(panel.at("title").as_string());
          if (panel.at("type") == "row") {
            check_panels(panel.at("panels").as_array());
            continue;
          }
          const boost::json::array& targets = panel.at("targets").as_array();
          EXPECT_FALSE(targets.empty()) << "panel \"" << title << "\" has no query";
          for (const boost::json::value& target : targets) {
            const std::string promql = as_sent(std::string(target.at("expr").as_string()));
            EXPECT_THAT(query(promql), ::testing::Not(::testing::IsEmpty()))
                << "panel \"" << title << "\": " << promql;
            ++queries;
          }
        }
      };
  check_panels(dashboard.at("panels").as_array());
  EXPECT_GT(queries, 0u);
  // The job and instance variables: label_values(<series>, <label>) lists the label's values.
  for (const boost::json::value& variable : dashboard.at("templating").at("list").as_array()) {
    if (variable.at("type") != "query") continue;
    std::string definition(variable.at("definition").as_string());
    ASSERT_TRUE(definition.starts_with("label_values(") && definition.ends_with(")")) << definition;
    definition = definition.substr(13, definition.size() - 14);
    const std::size_t comma = definition.rfind(',');
    const std::string series = as_sent(definition.substr(0, comma));
    const std::string label = definition.substr(definition.find_first_not_of(' ', comma + 1));
    const boost::json::array found = query(series);
    EXPECT_THAT(found, ::testing::Not(::testing::IsEmpty())) << series;
    for (const boost::json::value& sample : found)
      EXPECT_TRUE(sample.at("metric").as_object().contains(label)) << series << " " << label;
  }

  // Every rule has been evaluated without error, and nothing fires or waits to fire.
  boost::json::array rules;
  for (auto deadline = std::chrono::steady_clock::now() + 30s;
       std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(250ms)) {
    const boost::json::value reply = prometheus_api("rules");
    rules = reply.at("data").at("groups").at(0).at("rules").as_array();
    if (std::ranges::none_of(
            rules, [](const boost::json::value& rule) { return rule.at("health") == "unknown"; })) {
      break;
    }
  }
  // As many as the file holds.
  const std::string rule_text = file_text(QUILLON_MONITORING_DIR "/quillon-alerts.yml");
  std::size_t alerts = 0;
  for (std::size_t at = rule_text.find("- alert: "); at != std::string::npos;
       at = rule_text.find("- alert: ", at + 1)) {
    ++alerts;
  }
  EXPECT_GT(alerts, 0u);
  EXPECT_EQ(rules.size(), alerts);
  for (const boost::json::value& rule : rules) {
    EXPECT_EQ(rule.at("type"), "alerting") << rule.at("name");
    EXPECT_EQ(rule.at("health"), "ok") << boost::json::serialize(rule);
    EXPECT_EQ(rule.at("state"), "inactive") << boost::json::serialize(rule);
  }
  EXPECT_THAT(prometheus_api("alerts").at("data").at("alerts").as_array(), ::testing::IsEmpty());
}

TEST_F(MetricsEndToEnd, AnUnusableAddressEndsTheDaemonBeforeAnyRequest) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor taken(
      io, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
  const std::string busy = "127.0.0.1:" + std::to_string(taken.local_endpoint().port());
  const struct {
    std::string address;
    int status;
    std::string out;  // standard output
    std::string err;  // the beginning of standard error
  } cases[] = {
      {"127.0.0.1", 2, "",
       "error: --metrics-listen <ADDR:PORT> takes host:port, such as 127.0.0.1:9464 or "
       "[::1]:9464\n\nUsage: quillon [OPTIONS]"},
      {busy, 0,
       "  WARN quillon: Failed to listen for metrics on " + busy + ": Address already in use\n",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    metrics_address_ = c.address;
    auto env = environment();
    env["QUILLON_POCKETBASE_BASE_URL"] = witness().url();
    DaemonProcess daemon(QUILLON_BINARY, {}, env, work_dir_.string());
    EXPECT_EQ(daemon.wait_for_exit(), c.status);
    std::string out;
    for (const std::string& line : daemon.stdout_lines())
      out += line.substr(std::min(line.size(), line.find(' '))) + "\n";  // without the time
    EXPECT_EQ(out, c.out);
    EXPECT_TRUE(daemon.stderr_text().starts_with(c.err)) << daemon.stderr_text();
  }
  EXPECT_THAT(chain_.request_bodies(), ::testing::IsEmpty());
  EXPECT_THAT(witness().requests(), ::testing::IsEmpty());
  EXPECT_THAT(runner_.posts(), ::testing::IsEmpty());
}

}  // namespace
}  // namespace quillon
