// The real daemon against stand-ins that all serve HTTPS, with certificates from a CA made for
// the test: trusted through SSL_CERT_FILE, the whole loop runs; otherwise the daemon stops at
// start-up before anything is sent.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "deposit_fixtures.hpp"
#include "devstack/chain_node.hpp"
#include "devstack/pocketbase_server.hpp"
#include "devstack/runner.hpp"
#include "post_records.hpp"
#include "test_support/daemon_process.hpp"
#include "test_support/scoped_variable.hpp"
#include "test_support/test_ca.hpp"

namespace quillon {
namespace {

using test_support::DaemonProcess;
using test_support::key_text;
using test_support::now_unix;
using test_support::open_deposit_request;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

constexpr const char* kEmail = "tls-ops@example.test";
constexpr const char* kPassword = "pw-Rt6yHs02KdQe";
constexpr const char* kCollection = "deposit_posts";

devstack::TlsFiles tls_files(const ::test_support::CertificateFiles& files) {
  return {.certificate = files.certificate.string(), .private_key = files.key.string()};
}

class TlsEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(chain_.start());
    ASSERT_TRUE(runner_.start());
    // PocketBase itself serves plain HTTP; the devstack's front before it serves HTTPS.
    auto started = devstack::PocketbaseServer::start(
        {.superuser_email = kEmail, .superuser_password = kPassword, .tls = tls_});
    ASSERT_TRUE(started) << started.error();
    pocketbase_ = std::move(*started);
    ASSERT_TRUE(chain_.url().starts_with("https://127.0.0.1:"));
    work_dir_ = std::filesystem::temp_directory_path() /
                ("quillon-tls-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(work_dir_);
  }

  void TearDown() override { std::filesystem::remove_all(work_dir_); }

  // The daemon's environment; SSL_CERT_FILE only when `trusted_ca` is given.
  std::map<std::string, std::string> environment(
      const std::optional<std::filesystem::path>& trusted_ca) const {
    std::map<std::string, std::string> env = {
        {"QUILLON_LOG", "info"},
        {"NO_COLOR", "1"},
        {"QUILLON_RPC_URL", chain_.url()},
        {"QUILLON_RUNNER_BASE_URL", runner_.url()},
        {"QUILLON_POCKETBASE_BASE_URL", pocketbase_->url()},
        {"QUILLON_POCKETBASE_COLLECTION", kCollection},
        {"QUILLON_POCKETBASE_SUPERUSER_EMAIL", kEmail},
        {"QUILLON_POCKETBASE_SUPERUSER_PASSWORD", kPassword},
    };
    if (trusted_ca) env["SSL_CERT_FILE"] = trusted_ca->string();
    return env;
  }

  std::unique_ptr<DaemonProcess> start(const std::map<std::string, std::string>& env,
                                       const char* binary) {
    return std::make_unique<DaemonProcess>(binary, std::vector<std::string>{}, env,
                                           work_dir_.string());
  }

  std::vector<std::string> runner_pdas() const {
    std::vector<std::string> pdas;
    for (const auto& post : runner_.posts())
      pdas.push_back(post.pda);
    return pdas;
  }

  ::test_support::TestCa ca_{"Quillon Private CA"};
  ::test_support::TestCa other_ca_{"Quillon Unrelated CA"};
  const devstack::TlsFiles tls_ = tls_files(ca_.issue_server_certificate());
  devstack::ChainNodeStandIn chain_{
      {open_deposit_request(key_text(1)), open_deposit_request(key_text(2))}, {}, tls_};
  devstack::RunnerStandIn runner_{tls_};
  std::unique_ptr<devstack::PocketbaseServer> pocketbase_;
  std::filesystem::path work_dir_;
};

TEST_F(TlsEndToEnd, PostsAndRecordsOverHttpsWithAPrivateCa) {
  const std::string a = key_text(1);
  const std::string b = key_text(2);
  const std::int64_t before = now_unix();
  auto daemon = start(environment(ca_.certificate()), QUILLON_FASTCYCLE_BINARY);
  // The next cycle read back over HTTPS the record the first one wrote.
  ASSERT_TRUE(daemon->wait_for_line("Skipping " + b + " because it was posted within 4 hours"))
      << daemon->all_output();
  daemon->kill();
  EXPECT_EQ(std::ranges::count_if(
                daemon->stdout_lines(),
                [](const std::string& line) { return line.contains("Status: 200 OK"); }),
            2)
      << daemon->all_output();
  EXPECT_THAT(runner_pdas(), ElementsAre(a, b));

  // The test's own client trusts the same CA.
  ::test_support::ScopedVariable trust("SSL_CERT_FILE", ca_.certificate().string());
  test_support::PostRecords records(pocketbase_->url(), kCollection, kEmail, kPassword);
  for (const std::string& pda : {a, b}) {
    auto record = records.record_of(pda);
    ASSERT_TRUE(record) << pda;
    ASSERT_TRUE(record->last_posted_unix);
    EXPECT_GE(*record->last_posted_unix, before);
    EXPECT_LE(*record->last_posted_unix, now_unix());
  }
}

TEST_F(TlsEndToEnd, PeersOfAnUntrustedCaStopTheStartUpBeforeAnythingIsSent) {
  struct Case {
    std::string name;
    std::optional<std::filesystem::path> trusted_ca;
  };
  const Case cases[] = {
      {"another CA in SSL_CERT_FILE", other_ca_.certificate()},
      {"the system store", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto env = environment(c.trusted_ca);
    env["QUILLON_LOG"] = "info,quillon::build=off,quillon::cause=debug";
    auto daemon = start(env, QUILLON_BINARY);
    EXPECT_EQ(daemon->wait_for_exit(), 0) << daemon->all_output();
    ASSERT_EQ(daemon->stdout_lines().size(), 2u) << daemon->all_output();
    EXPECT_THAT(daemon->stdout_lines()[0],
                HasSubstr(" WARN quillon: Failed to authenticate PocketBase: failed PocketBase "
                          "auth request at /api/collections/_superusers/auth-with-password"));
    // The debug line beneath it gives the reason.
    EXPECT_THAT(daemon->stdout_lines()[1],
                HasSubstr(" DEBUG quillon::cause: caused by: SSL certificate problem: unable to "
                          "get local issuer certificate"));
  }
  // No request got past a handshake.
  EXPECT_EQ(pocketbase_->requests_through_front(), 0u);
  EXPECT_THAT(chain_.request_bodies(), IsEmpty());
  EXPECT_THAT(runner_.posts(), IsEmpty());
}

}  // namespace
}  // namespace quillon
