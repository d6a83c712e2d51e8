// The devstack executable ends its PocketBase server with itself, however it ends: stopped by
// SIGTERM or SIGINT, or killed outright as a crash would end it.

#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <thread>

#include "test_support/daemon_process.hpp"

namespace devstack {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// True once nothing answers at `url` any more (at most `limit`).
bool stops_answering(const std::string& url, std::chrono::milliseconds limit) {
  httplib::Client client(url);
  client.set_connection_timeout(200ms);
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    if (!client.Get("/api/health")) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

struct Ending {
  const char* name;
  int signal;
  // The devstack's exit status; none when the signal kills it.
  std::optional<int> status;
  friend void PrintTo(const Ending& ending, std::ostream* os) { *os << ending.name; }
};

class DevstackProcess : public ::testing::TestWithParam<Ending> {};

TEST_P(DevstackProcess, EndsItsPocketbaseServerWithItself) {
  const std::filesystem::path work = std::filesystem::temp_directory_path();
  test_support::DaemonProcess devstack(
      DEVSTACK_BINARY,
      {"--chain-port", "0", "--runner-port", "0", "--pocketbase-port", "0", "--superuser-email",
       "ending@devstack.local"},
      {{"DEVSTACK_SUPERUSER_PASSWORD", "ending-password-1"}}, work.string());
  auto line = devstack.wait_for_line("devstack: PocketBase");
  ASSERT_TRUE(line) << devstack.all_output();
  const std::string url = line->substr(line->find("http://"));
  ASSERT_TRUE(httplib::Client(url).Get("/api/health"));

  devstack.send(GetParam().signal);
  EXPECT_EQ(devstack.wait_for_exit(), GetParam().status) << devstack.all_output();
  EXPECT_TRUE(stops_answering(url, 5s)) << "PocketBase outlived the devstack at " << url;
}

INSTANTIATE_TEST_SUITE_P(Endings, DevstackProcess,
                         ::testing::Values(Ending{"Sigterm", SIGTERM, 0},
                                           Ending{"Sigint", SIGINT, 0},
                                           Ending{"Sigkill", SIGKILL, std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace devstack
