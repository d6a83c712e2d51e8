// The log as the journal and log shippers read it, end to end with the real binary: each line's
// priority when standard output is the journal stream, and one JSON object a line with
// --log-format json.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <chrono>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "daemon_test.hpp"
#include "deposit_fixtures.hpp"
#include "test_support/daemon_process.hpp"
#include "test_support/keys.hpp"

namespace quillon {
namespace {

using test_support::DaemonProcess;
using test_support::Env;
using test_support::events_of;
using test_support::key_text;
using test_support::open_deposit_request;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using namespace std::chrono_literals;

constexpr const char* kEmail = "ops@example.test";
constexpr const char* kPassword = "pw-Lm4sVb82KqTz";
constexpr const char* kCollection = "logged_posts";

const std::string kA = key_text(61);
const std::string kB = key_text(62);

class LogOutput : public test_support::DaemonTest {
 protected:
  LogOutput() : DaemonTest({kEmail, kPassword, kCollection}) {
    chain_.set_accounts({open_deposit_request(kA), open_deposit_request(kB)});
  }

  std::unique_ptr<DaemonProcess> start(const std::string& binary,
                                       const std::vector<std::string>& args, const Env& env) {
    return std::make_unique<DaemonProcess>(binary, args, env, work_dir_.string());
  }

  // One cycle in which both runner requests time out: info lines and warnings.
  Env failing_runner_environment() {
    runner_.script({.delay = 3s});
    Env env = environment();
    env["QUILLON_RUNNER_TIMEOUT"] = "1";
    return env;
  }
};

std::string warning_not_sent(const std::string& line) {
  return line.substr(0, line.find(" after "));  // libcurl's milliseconds vary
}

// systemd sets JOURNAL_STREAM to the device and inode of the stream it connects standard output
// to; here a shell sets it to those of the pipe the test reads, and execs the daemon on it.
TEST_F(LogOutput, UnderTheJournalEachLineStartsWithItsPriority) {
  const std::string journal_here =
      "export JOURNAL_STREAM=$(/usr/bin/stat -L -c %d:%i /proc/$$/fd/1) && exec \"$0\" --once";
  auto daemon =
      start("/bin/sh", {"-c", journal_here, QUILLON_BINARY}, failing_runner_environment());
  EXPECT_EQ(daemon->wait_for_exit(30s), 1) << daemon->all_output();

  const std::regex line(R"(<(\d)>\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z (.*))");
  std::vector<std::string> events;
  for (const std::string& text : daemon->stdout_lines()) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(text, match, line)) << text;
    events.push_back(match[1].str() + " " + warning_not_sent(match[2].str()));
  }
  const std::string not_sent = "4  WARN quillon: Failed to POST sweep request: Operation timed out";
  EXPECT_THAT(events, ElementsAre("6  INFO quillon: Deposits to sweep: 2",
                                  "6  INFO quillon: To sweep: " + kA, not_sent,
                                  "6  INFO quillon: To sweep: " + kB, not_sent));
  EXPECT_THAT(daemon->stderr_text(), IsEmpty());
}

// The variable names another stream (inherited from a unit, standard output redirected): no
// priority, the lines as always.
TEST_F(LogOutput, AJournalStreamThatIsNotStandardOutputLeavesTheLinesAsTheyAre) {
  Env env = environment();
  env["JOURNAL_STREAM"] = "0:1";
  auto daemon = start(QUILLON_BINARY, {"--once"}, env);
  EXPECT_EQ(daemon->wait_for_exit(30s), 0) << daemon->all_output();
  ASSERT_FALSE(daemon->stdout_lines().empty());
  for (const std::string& text : daemon->stdout_lines())
    EXPECT_TRUE(std::regex_match(text, std::regex(R"(\d{4}-\d\d-\d\dT.* quillon: .*)"))) << text;
}

// The same cycle as text and as JSON: the same events, each PDA's block whole with two in hand;
// the message as it was logged, the runner's body unescaped.
TEST_F(LogOutput, JsonLinesCarryTheTextLinesEventsOneObjectALine) {
  runner_.script({.status = 200, .body = "done\n\"quoted\"\x1b[0m"});
  Env env = environment();
  env["QUILLON_CONCURRENCY"] = "2";
  auto text = start(QUILLON_BINARY, {"--once"}, env);
  ASSERT_EQ(text->wait_for_exit(30s), 0) << text->all_output();
  env["QUILLON_POCKETBASE_COLLECTION"] = std::string(kCollection) + "_json";  // all due again
  env["QUILLON_LOG_FORMAT"] = "json";
  auto json = start(QUILLON_BINARY, {"--once"}, env);
  ASSERT_EQ(json->wait_for_exit(30s), 0) << json->all_output();

  const std::regex timestamp(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z)");
  std::vector<std::string> from_json;
  for (const std::string& line : json->stdout_lines()) {
    boost::json::error_code error;
    const boost::json::value parsed = boost::json::parse(line, error);
    ASSERT_FALSE(error) << line;
    const boost::json::object& object = parsed.as_object();
    ASSERT_EQ(object.size(), 4u) << line;
    EXPECT_TRUE(std::regex_match(std::string(object.at("timestamp").as_string()), timestamp));
    EXPECT_EQ(object.at("level").as_string(), "INFO") << line;
    from_json.push_back(std::string(" INFO ") + object.at("target").as_string().c_str() + ": " +
                        std::string(object.at("message").as_string()));
  }
  // The text line escapes what JSON carries as it is.
  std::vector<std::string> from_text = events_of(*text);
  for (std::string& event : from_text) {
    event = std::regex_replace(event, std::regex(R"(\\n)"), "\n");
    event = std::regex_replace(event, std::regex(R"(\\x1b)"), "\x1b");
  }
  // With two in hand the blocks may finish in either order.
  EXPECT_THAT(from_json, ::testing::UnorderedElementsAreArray(from_text));
  EXPECT_THAT(from_json, ::testing::Contains(" INFO quillon: Body: done\n\"quoted\"\x1b[0m"));
  // Each PDA's lines stay together: "To sweep", "Status", "Body".
  ASSERT_EQ(from_json.size(), 7u);
  for (const std::size_t block : {1u, 4u}) {
    EXPECT_THAT(from_json[block], HasSubstr("To sweep: "));
    EXPECT_THAT(from_json[block + 1], HasSubstr("Status: 200 OK"));
    EXPECT_THAT(from_json[block + 2], HasSubstr("Body: "));
  }
}

TEST_F(LogOutput, ALogFormatOtherThanTextOrJsonEndsTheStartWithStatusTwo) {
  Env env = environment();
  env["QUILLON_LOG_FORMAT"] = "logfmt";
  auto daemon = start(QUILLON_BINARY, {"--once"}, env);
  EXPECT_EQ(daemon->wait_for_exit(10s), 2);
  EXPECT_THAT(daemon->stderr_text(),
              HasSubstr("error: --log-format <FORMAT> takes text or json\n"));
  EXPECT_THAT(daemon->stdout_lines(), IsEmpty());
  EXPECT_TRUE(chain_.request_bodies().empty());
}

}  // namespace
}  // namespace quillon
