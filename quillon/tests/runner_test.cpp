#include "quillon/runner.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "quillon/logging.hpp"
#include "testing/fake_server.hpp"
#include "testing/keys.hpp"
#include "testing/log_capture.hpp"
#include "testing/run_awaitable.hpp"

namespace quillon {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using testing_support::FakeServer;
using testing_support::Reply;

const std::string kPda = testing_support::key_text(11);

struct Sweep {
  RunnerAnswer answer;
  std::vector<std::string> info;
  std::vector<std::string> warnings;
};

Sweep sweep(const std::string& base_url) {
  testing_support::LogCapture logs({kServiceTarget});
  boost::asio::io_context io;
  auto client = http::Client::create(io.get_executor());
  HttpSweepRunner runner(*client, trim_trailing_slashes(base_url));
  PdaLog log(/*hold=*/false);
  RunnerAnswer answer = testing_support::run_awaitable(io, runner.request_sweep(kPda, log));
  return {answer, logs.lines_at(spdlog::level::info), logs.lines_at(spdlog::level::warn)};
}

TEST(SweepRunner, PostsThePdaAsOneJsonMemberToSweepDeposit) {
  for (const std::string suffix : {"", "/", "///"}) {
    FakeServer runner;
    runner.enqueue(Reply::json(200, R"({"accepted":true})"));
    Sweep result = sweep(runner.url() + "/api" + suffix);

    const auto requests = runner.requests();
    ASSERT_EQ(requests.size(), 1u) << suffix;
    const auto& request = requests[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/api/sweep-deposit") << suffix;
    EXPECT_EQ(request.body, std::string(R"({"deposit_request_pda":")") + kPda + R"("})");
    EXPECT_EQ(request.header("content-type"), "application/json");
    EXPECT_EQ(request.header("authorization"), std::nullopt);
    EXPECT_EQ(request.header("accept-encoding"), std::nullopt);
    EXPECT_EQ(result.answer, 200);
    EXPECT_THAT(result.info, ElementsAre("Status: 200 OK", R"(Body: {"accepted":true})"));
  }
}

TEST(SweepRunner, AnyAnswerCountsAsAnsweredAndIsLoggedAsText) {
  struct Case {
    std::string name;
    Reply reply;
    int status;
    std::string status_line;
    std::string body_line;
  };
  const Case cases[] = {
      {"server error with a JSON body", Reply::json(500, R"({"error":"boom"})"), 500,
       "Status: 500 Internal Server Error", R"(Body: {"error":"boom"})"},
      {"empty body", Reply::text(200, ""), 200, "Status: 200 OK", "Body: "},
      {"invalid UTF-8 becomes replacement characters", Reply::text(404, "ok\xff\xfe!"), 404,
       "Status: 404 Not Found", "Body: ok\xEF\xBF\xBD\xEF\xBF\xBD!"},
      {"Latin-1 charset", Reply::text(200, "caf\xe9", "text/plain; charset=ISO-8859-1"), 200,
       "Status: 200 OK", "Body: caf\xC3\xA9"},
      {"connection dropped mid-body",
       Reply{.status = 200, .body = "0123456789", .close_after_body_bytes = 4}, 200,
       "Status: 200 OK", "Body: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeServer runner;
    runner.enqueue(c.reply);
    Sweep result = sweep(runner.url());
    EXPECT_EQ(result.answer, c.status);
    EXPECT_THAT(result.info, ElementsAre(c.status_line, c.body_line));
    EXPECT_THAT(result.warnings, IsEmpty());
  }
}

TEST(SweepRunner, NoAnswerIsWarnedAndReportedNotSent) {
  struct Case {
    std::string name;
    std::string base_url;
  };
  FakeServer hangs_up;
  hangs_up.enqueue(Reply{.close_without_reply = true});
  const Case cases[] = {
      {"connection refused", "http://127.0.0.1:" + std::to_string(testing_support::unused_port())},
      {"closed before a response head", hangs_up.url()},
      {"not a usable URL", "notascheme://runner"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sweep result = sweep(c.base_url);
    EXPECT_EQ(result.answer, std::nullopt);
    EXPECT_THAT(result.info, IsEmpty());
    ASSERT_EQ(result.warnings.size(), 1u);
    EXPECT_THAT(result.warnings[0], StartsWith("Failed to POST sweep request: "));
    EXPECT_GT(result.warnings[0].size(), std::string("Failed to POST sweep request: ").size());
  }
}

}  // namespace
}  // namespace quillon
