#include "quillon/cycle/runner.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <set>

#include "http/url.hpp"
#include "quillon/cycle/idempotency_key.hpp"
#include "quillon/logging/logging.hpp"
#include "test_support/fake_server.hpp"
#include "test_support/keys.hpp"
#include "test_support/log_capture.hpp"
#include "test_support/run_awaitable.hpp"

namespace quillon {
namespace {

using test_support::FakeServer;
using test_support::Reply;
using ::testing::IsEmpty;
using ::testing::Not;

const std::string kPda = test_support::key_text(11);

// The runner logs nothing itself: the cycle writes the lines of the outcome.
struct Sweep {
  RunnerOutcome outcome;
  std::vector<std::string> lines;
  metrics::LatencyCounts latency;  // of the runner's requests
};

Sweep sweep(const std::string& base_url, const std::string& key = new_idempotency_key(),
            std::optional<std::string> auth_token = std::nullopt) {
  test_support::LogCapture logs({kServiceTarget});
  boost::asio::io_context io;
  auto client = http::Client::create(io.get_executor());
  metrics::LatencyHistogram latency;
  HttpSweepRunner runner(TimedClient(*client, &latency), http::trim_trailing_slashes(base_url),
                         std::nullopt, std::move(auth_token));
  RunnerOutcome outcome = test_support::run_awaitable(io, runner.request_sweep(kPda, key));
  return {outcome, logs.lines(), latency.counts()};
}

TEST(IdempotencyKey, IsANewVersion4UuidEachTime) {
  std::set<std::string> keys;
  for (int i = 0; i < 1000; ++i) {
    const std::string key = new_idempotency_key();
    ASSERT_THAT(key,
                ::testing::MatchesRegex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-"
                                        "[0-9a-f]{12}"));
    keys.insert(key);
  }
  EXPECT_EQ(keys.size(), 1000u);
  EXPECT_EQ(idempotency_key_header("0b8e7c1a-5d2f-4e3b-a9c4-6f1d2e3a4b5c"),
            "\"0b8e7c1a-5d2f-4e3b-a9c4-6f1d2e3a4b5c\"");
}

TEST(SweepRunner, PostsThePdaAsOneJsonMemberToSweepDeposit) {
  for (const std::string suffix : {"", "/", "///"}) {
    FakeServer runner;
    runner.enqueue(Reply::json(200, R"({"accepted":true})"));
    const std::string key = "7d2c4e6a-1b3f-4a5c-8e9d-0f1a2b3c4d5e";
    Sweep result = sweep(runner.url() + "/api" + suffix, key);

    const auto requests = runner.requests();
    ASSERT_EQ(requests.size(), 1u) << suffix;
    const auto& request = requests[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/api/sweep-deposit") << suffix;
    EXPECT_EQ(request.body, std::string(R"({"deposit_request_pda":")") + kPda + R"("})");
    EXPECT_EQ(request.header("content-type"), "application/json");
    // The key as a Structured Field string, the one header added to the request of before.
    EXPECT_EQ(request.header("idempotency-key"), "\"" + key + "\"");
    std::vector<std::string> names;
    for (const auto& [name, value] : request.headers)
      names.push_back(name);
    EXPECT_THAT(names, ::testing::UnorderedElementsAre("host", "accept", "content-type",
                                                       "content-length", "idempotency-key"));
    EXPECT_EQ(request.header("authorization"), std::nullopt);
    EXPECT_EQ(request.header("accept-encoding"), std::nullopt);
    EXPECT_EQ(result.outcome, (RunnerAnswer{200, R"({"accepted":true})"}));
    EXPECT_THAT(result.lines, IsEmpty());
    EXPECT_EQ(result.latency.count, 1u);
  }
}

TEST(SweepRunner, AnyAnswerCountsAsAnsweredWithItsBodyAsText) {
  struct Case {
    std::string name;
    Reply reply;
    int status;
    std::string body;
  };
  const Case cases[] = {
      {"server error with a JSON body", Reply::json(500, R"({"error":"boom"})"), 500,
       R"({"error":"boom"})"},
      {"empty body", Reply::text(200, ""), 200, ""},
      {"invalid UTF-8 becomes replacement characters", Reply::text(404, "ok\xff\xfe!"), 404,
       "ok\xEF\xBF\xBD\xEF\xBF\xBD!"},
      {"Latin-1 charset", Reply::text(200, "caf\xe9", "text/plain; charset=ISO-8859-1"), 200,
       "caf\xC3\xA9"},
      {"connection dropped mid-body",
       Reply{.status = 200, .body = "0123456789", .close_after_body_bytes = 4}, 200, ""},
      {"a body over the limit, cut there",
       Reply::text(502, std::string(HttpSweepRunner::kReplyLimit, 'x') + "beyond the limit"), 502,
       std::string(HttpSweepRunner::kReplyLimit, 'x')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeServer runner;
    runner.enqueue(c.reply);
    Sweep result = sweep(runner.url());
    EXPECT_EQ(result.outcome, (RunnerAnswer{c.status, c.body}));
  }
}

TEST(SweepRunner, SendsItsTokenAsBearerAndRefusesOneWithALineBreakUnsent) {
  FakeServer runner;
  runner.enqueue(Reply::json(200, "{}"));
  Sweep result = sweep(runner.url(), new_idempotency_key(), "runner-t0ken");
  EXPECT_EQ(result.outcome, (RunnerAnswer{200, "{}"}));
  ASSERT_EQ(runner.requests().size(), 1u);
  EXPECT_EQ(runner.requests()[0].header("authorization"), "Bearer runner-t0ken");

  result = sweep(runner.url(), new_idempotency_key(), "runner-t0ken\r\nx-admin: 1");
  EXPECT_EQ(result.outcome, std::unexpected("bearer token holds a line break"));
  EXPECT_EQ(runner.requests().size(), 1u);
}

TEST(SweepRunner, NoAnswerIsReportedWithTheTransportsErrorText) {
  struct Case {
    std::string name;
    std::string base_url;
  };
  FakeServer hangs_up;
  hangs_up.enqueue(Reply{.close_without_reply = true});
  const Case cases[] = {
      {"connection refused", "http://127.0.0.1:" + std::to_string(test_support::unused_port())},
      {"closed before a response head", hangs_up.url()},
      {"not a usable URL", "notascheme://runner"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sweep result = sweep(c.base_url);
    ASSERT_FALSE(result.outcome);
    EXPECT_THAT(result.outcome.error(), Not(IsEmpty()));
    EXPECT_THAT(result.lines, IsEmpty());
    // A request that got no answer is timed too.
    EXPECT_EQ(result.latency.count, 1u);
  }
}

}  // namespace
}  // namespace quillon
