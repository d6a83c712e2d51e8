// The metrics endpoint of the real daemon binary against the devstack stand-ins, read by the
// real Prometheus tools: promtool checks the text, and a Prometheus server of the test's own
// scrapes the daemon and answers a query.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/json/parse.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "daemon_process.hpp"
#include "daemon_test.hpp"
#include "deposit_fixtures.hpp"
#include "http/client.hpp"
#include "testing/fake_server.hpp"
#include "testing/run_awaitable.hpp"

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

class MetricsEndToEnd : public test_support::DaemonTest {
 protected:
  MetricsEndToEnd() : DaemonTest({kEmail, kPassword, kCollection}) {}

  std::map<std::string, std::string> environment() const {
    auto env = DaemonTest::environment();
    env["QUILLON_METRICS_LISTEN"] = metrics_address_;
    return env;
  }

  // The production daemon (a 60 s pause) after one cycle over three due PDAs and one posted a
  // minute ago.
  std::unique_ptr<DaemonProcess> run_one_cycle() {
    std::vector<devstack::ChainAccount> accounts;
    for (int seed = 1; seed <= 4; ++seed)
      accounts.push_back(test_support::open_deposit_request(key_text(seed)));
    chain_.set_accounts(accounts);
    records().write_record(key_text(4), test_support::now_unix() - 60);
    auto daemon = std::make_unique<DaemonProcess>(QUILLON_BINARY, std::vector<std::string>{},
                                                  environment(), work_dir_.string());
    // The last PDA of the cycle; its cycle has ended before the daemon serves another request.
    EXPECT_TRUE(daemon->wait_for_line("Skipping " + key_text(4))) << daemon->all_output();
    return daemon;
  }

  http::Response get(const std::string& url) {
    boost::asio::io_context io;
    auto client = http::Client::create(io.get_executor());
    auto response = testing_support::run_awaitable(io, client->send({.url = url, .timeout = 5s}));
    EXPECT_TRUE(response) << url << ": " << response.error().message;
    return response ? *response : http::Response{};
  }

  std::string metrics_url() const { return "http://" + metrics_address_; }

  std::string metrics_address_ = "127.0.0.1:" + std::to_string(testing_support::unused_port());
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
           "quillon_store_failures_total{operation=\"read\"} 0\n",
           "quillon_store_failures_total{operation=\"write\"} 0\n",
           "quillon_pocketbase_token_renewals_total 0\n",
           "quillon_rpc_requests_total 1\n",
           "# TYPE process_resident_memory_bytes gauge\n",
           "# TYPE process_start_time_seconds gauge\n",
       }) {
    EXPECT_THAT(scraped.body, HasSubstr(sample));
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

  const http::Response health = get(metrics_url() + "/healthz");
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(health.body, "ok\n");
}

TEST_F(MetricsEndToEnd, APrometheusServerScrapesTheDaemonAndAnswersAQuery) {
  const std::string prometheus = installed("prometheus");
  auto daemon = run_one_cycle();
  const std::size_t posts = runner_.posts().size();
  ASSERT_EQ(posts, 3u);

  const std::string address = "127.0.0.1:" + std::to_string(testing_support::unused_port());
  std::ofstream(work_dir_ / "prometheus.yml") << "global:\n"
                                                 "  scrape_interval: 1s\n"
                                                 "  scrape_timeout: 1s\n"
                                                 "scrape_configs:\n"
                                                 "  - job_name: quillon\n"
                                                 "    static_configs:\n"
                                                 "      - targets: ['"
                                              << metrics_address_ << "']\n";
  DaemonProcess server(prometheus,
                       {"--config.file=" + (work_dir_ / "prometheus.yml").string(),
                        "--storage.tsdb.path=" + (work_dir_ / "tsdb").string(),
                        "--web.listen-address=" + address, "--log.level=warn"},
                       {}, work_dir_.string());

  // Prometheus needs a few seconds to start and a scrape to take place; every sample it can
  // have was taken after the cycle, so the first answer is the final one.
  const std::string query = "quillon_sweep_requests_total{outcome=\"answered\"}";
  boost::json::array result;
  for (auto deadline = std::chrono::steady_clock::now() + 60s;
       result.empty() && std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(250ms);
    boost::asio::io_context io;
    auto client = http::Client::create(io.get_executor());
    auto answer = testing_support::run_awaitable(
        io, client->send({.url = "http://" + address + "/api/v1/query",
                          .query = {{"query", query}},
                          .timeout = 5s}));
    if (!answer || answer->status != 200) continue;  // not listening yet, or still starting
    boost::system::error_code invalid;
    const boost::json::value reply = boost::json::parse(answer->body, invalid);
    ASSERT_FALSE(invalid) << answer->body;
    ASSERT_EQ(reply.at("status"), "success") << answer->body;
    result = reply.at("data").at("result").as_array();
  }
  ASSERT_EQ(result.size(), 1u) << "no answer to " << query << "\n" << server.all_output();
  EXPECT_EQ(result[0].at("metric").at("job"), "quillon");
  EXPECT_EQ(result[0].at("value").at(1), boost::json::value(std::to_string(posts)));
  server.kill();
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
