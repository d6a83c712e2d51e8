#pragma once

// The frame of an end-to-end test of the daemon binary: its three peers started, a working
// directory of the test's own (removed afterwards), the settings that point the daemon at the
// peers, and the test's own view of the post records.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "../support_namespace.hpp"
#include "daemon_environment.hpp"
#include "devstack/chain_node.hpp"
#include "devstack/pocketbase_server.hpp"
#include "devstack/runner.hpp"
#include "fault_proxy.hpp"
#include "peers.hpp"
#include "post_records.hpp"
#include "test_support/daemon_process.hpp"

namespace quillon::test_support {

// " INFO quillon: …": the daemon's log lines without their timestamps.
inline std::vector<std::string> events_of(const DaemonProcess& daemon) {
  std::vector<std::string> events;
  for (const std::string& line : daemon.stdout_lines())
    events.push_back(line.substr(line.find(' ') + 1));
  return events;
}

class DaemonTest : public ::testing::Test {
 protected:
  explicit DaemonTest(SuiteAccess access) : access_(std::move(access)) {}

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(start_peers(chain_, runner_, pocketbase_, access_.email,
                                        access_.password, pocketbase_options_));
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    work_dir_ = std::filesystem::temp_directory_path() /
                ("quillon-" + std::string(test->test_suite_name()) + "-" +
                 std::to_string(::getpid()) + "-" + test->name());
    std::filesystem::create_directories(work_dir_);
  }

  void TearDown() override { std::filesystem::remove_all(work_dir_); }

  // A daemon's settings for the peers, with `pocketbase_url` in place of PocketBase's own URL,
  // logging at info without colour.
  [[nodiscard]] Env environment(const std::string& pocketbase_url) const {
    return peer_environment(chain_.url(), runner_.url(), pocketbase_url, access_);
  }
  [[nodiscard]] Env environment() const { return environment(pocketbase_->url()); }

  // The daemon `binary` with exactly the settings `env`, in the test's working directory.
  [[nodiscard]] std::unique_ptr<DaemonProcess> start_daemon(const Env& env,
                                                            const std::string& binary) const {
    return std::make_unique<DaemonProcess>(binary, std::vector<std::string>{}, env,
                                           work_dir_.string());
  }

  // A proxy that passes every request through to PocketBase and records it; point the daemon
  // at its URL where a test counts the requests that reached the server.
  FaultProxy& witness() {
    if (!witness_) witness_ = std::make_unique<FaultProxy>(pocketbase_->url());
    return *witness_;
  }

  // The post records as the daemon reads them, signed in on first use.
  PostRecords& records() {
    if (!records_) {
      records_.emplace(pocketbase_->url(), access_.collection, access_.email, access_.password);
    }
    return *records_;
  }

  SuiteAccess access_;
  // How PocketBase is started (its binary, say); the superuser is the suite's own.
  devstack::PocketbaseServerOptions pocketbase_options_;
  devstack::ChainNodeStandIn chain_;
  devstack::RunnerStandIn runner_;
  std::unique_ptr<devstack::PocketbaseServer> pocketbase_;
  // In front of PocketBase when a test counts what reached it (witness()).
  std::unique_ptr<FaultProxy> witness_;
  std::optional<PostRecords> records_;
  std::filesystem::path work_dir_;
};

}  // namespace quillon::test_support
