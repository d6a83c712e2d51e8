#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <string>
#include <vector>

#include "pocketbase_fixture.hpp"
#include "quillon/pocketbase/exchange.hpp"
#include "quillon/pocketbase/post_store.hpp"

namespace quillon::pocketbase::test {
namespace {

using test_support::Reply;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;

// The token and the password must never reach a log line through a formatter.
static_assert(!fmt::is_formattable<PocketbaseAuthContext>::value);

constexpr const char* kRuleMessage =
    "PocketBase auth is required. Set QUILLON_POCKETBASE_AUTH_TOKEN or both "
    "QUILLON_POCKETBASE_SUPERUSER_EMAIL and QUILLON_POCKETBASE_SUPERUSER_PASSWORD";
constexpr const char* kCannotRefresh =
    "PocketBase auth token expired and cannot be refreshed without superuser credentials";
constexpr const char* kAllFailed = "PocketBase superuser auth failed for all known endpoints";

using AuthTest = PocketbaseTest;

TEST_F(AuthTest, SuperuserLoginTriesTheLegacyPathOnlyAfterANon2xxAnswer) {
  struct Case {
    std::string name;
    std::vector<Reply> replies;
    Result<std::string> expected;
    std::vector<Sent> requests;
  };
  const std::string current = kSuperuserLoginPath;
  const std::string legacy = kLegacyAdminLoginPath;
  const std::vector<Case> cases = {
      {"first path answers", {Reply::json(200, token_body("t1"))}, "t1", {superuser_login()}},
      {"second path used after 404",
       {Reply::json(404, R"({"data":{},"message":"Not found.","status":404})"),
        Reply::json(200, R"({"token":"t2","admin":{"id":"x"}})")},
       "t2",
       {superuser_login(), legacy_login()}},
      {"both answer 400",
       {Reply::json(400, R"({"message":"Failed to authenticate."})"),
        Reply::json(400, R"({"message":"Failed to authenticate."})")},
       std::unexpected(Error{kAllFailed, {}, ErrorCode::kUnauthorized}),
       {superuser_login(), legacy_login()}},
      {"a server error at one path",
       {Reply::json(503, "{}"), Reply::json(404, "{}")},
       std::unexpected(Error{kAllFailed, {}, ErrorCode::kUnavailable}),
       {superuser_login(), legacy_login()}},
      {"numeric token",
       {Reply::json(200, R"({"token":5})")},
       std::unexpected(Error{
           "PocketBase auth response missing token at " + current, {}, ErrorCode::kMalformed}),
       {superuser_login()}},
      {"no token member",
       {Reply::json(200, R"({"record":{}})")},
       std::unexpected(Error{
           "PocketBase auth response missing token at " + current, {}, ErrorCode::kMalformed}),
       {superuser_login()}},
      {"answer not an object",
       {Reply::json(200, R"(["token"])")},
       std::unexpected(Error{
           "PocketBase auth response missing token at " + current, {}, ErrorCode::kMalformed}),
       {superuser_login()}},
      {"null token on the legacy path",
       {Reply::json(404, "{}"), Reply::json(200, R"({"token":null})")},
       std::unexpected(
           Error{"PocketBase auth response missing token at " + legacy, {}, ErrorCode::kMalformed}),
       {superuser_login(), legacy_login()}},
      {"undecodable answer stops at once",
       {Reply::text(200, "<html>")},
       std::unexpected(Error{"failed to parse PocketBase auth response at " + current,
                             {"syntax error"},
                             ErrorCode::kMalformed}),
       {superuser_login()}},
      {"empty answer",
       {Reply::json(200, "")},
       std::unexpected(Error{"failed to parse PocketBase auth response at " + current,
                             {"incomplete JSON"},
                             ErrorCode::kMalformed}),
       {superuser_login()}},
      {"an answer past the reply limit is not read to its end",
       {Reply::json(200, R"({"token":"t1","pad":")" + std::string(kReplyLimit, ' ') + R"("})")},
       std::unexpected(Error{"failed to parse PocketBase auth response at " + current,
                             {"the reply is larger than the limit of 64 MiB"},
                             ErrorCode::kMalformed}),
       {superuser_login()}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::FakeServer server;
    for (const Reply& reply : c.replies)
      server.enqueue(reply);
    auto token = run(authenticate_superuser(client_, server.url(), kEmail, kPassword));
    EXPECT_EQ(token, c.expected);
    EXPECT_EQ(received(server), c.requests);
  }
  EXPECT_THAT(warnings(), IsEmpty());
}

TEST_F(AuthTest, ALoginWithoutAnswerFailsAtOnceWithoutTryingTheLegacyPath) {
  server_.enqueue(kDrop);
  server_.enqueue(Reply::json(200, token_body("never")));
  auto token = run(authenticate_superuser(client_, server_.url(), kEmail, kPassword));
  ASSERT_FALSE(token);
  EXPECT_EQ(token.error().message,
            "failed PocketBase auth request at /api/collections/_superusers/auth-with-password");
  EXPECT_THAT(token.error().causes, SizeIs(1));
  EXPECT_THAT(sent(), ElementsAre(superuser_login()));

  const std::string refused = "http://127.0.0.1:" + std::to_string(test_support::unused_port());
  token = run(authenticate_superuser(client_, refused, kEmail, kPassword));
  ASSERT_FALSE(token);
  EXPECT_EQ(token.error().message,
            "failed PocketBase auth request at /api/collections/_superusers/auth-with-password");
  ASSERT_THAT(token.error().causes, SizeIs(1));
  EXPECT_FALSE(token.error().causes[0].empty());
}

TEST_F(AuthTest, EstablishingTheContextFollowsTheAuthenticationRule) {
  struct Case {
    std::string name;
    std::optional<std::string> token;
    std::optional<std::string> email;
    std::optional<std::string> password;
    std::optional<std::string> expected_token;  // none: fails with the rule message
    std::size_t logins;
  };
  const std::vector<Case> cases = {
      {"static token alone", "static", std::nullopt, std::nullopt, "static", 0},
      {"static token and credentials: no login at start", "static", kEmail, kPassword, "static", 0},
      {"credentials only", std::nullopt, kEmail, kPassword, "fresh", 1},
      {"e-mail without password", std::nullopt, kEmail, std::nullopt, std::nullopt, 0},
      {"password without e-mail", std::nullopt, std::nullopt, kPassword, std::nullopt, 0},
      {"nothing configured", std::nullopt, std::nullopt, std::nullopt, std::nullopt, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::FakeServer server;
    server.enqueue(Reply::json(200, token_body("fresh")));
    auto pocketbase = configured(server.url(), c.token, c.email, c.password);
    auto established = run(pocketbase.establish_auth_context());
    EXPECT_THAT(server.requests(), SizeIs(c.logins));
    if (!c.expected_token) {
      EXPECT_EQ(established, std::unexpected(Error{kRuleMessage, {}, ErrorCode::kUnauthorized}));
      continue;
    }
    ASSERT_TRUE(established) << established.error().message;
    EXPECT_EQ(pocketbase.context().base_url, server.url());
    EXPECT_EQ(pocketbase.context().token, *c.expected_token);
    EXPECT_EQ(pocketbase.context().superuser_email, c.email);
    EXPECT_EQ(pocketbase.context().superuser_password, c.password);
  }
}

TEST_F(AuthTest, AFailedStartUpLoginIsTheLoginError) {
  server_.enqueue(Reply::json(400, "{}"));
  server_.enqueue(Reply::json(400, "{}"));
  auto pocketbase = configured(server_.url(), std::nullopt, kEmail, kPassword);
  EXPECT_EQ(run(pocketbase.establish_auth_context()),
            std::unexpected(Error{kAllFailed, {}, ErrorCode::kUnauthorized}));
}

// A lookup stands for any request the client sends through send_with_auth_retry.
Sent lookup(const std::string& token) {
  return authorized("GET",
                    std::string("/api/collections/") + kCollection + "/records?filter=pda%3D%27" +
                        kPda + "%27&perPage=1",
                    token);
}

TEST_F(AuthTest, ARejectedTokenIsRenewedOnceAndTheRequestRepeated) {
  struct Case {
    std::string name;
    bool credentials;
    std::vector<Reply> replies;
    std::string outcome;  // the lookup's error message, or "found <id>" / "absent"
    std::vector<Sent> requests;
    std::vector<std::string> warnings;
    std::vector<std::string> infos;
    std::string token_after;
  };
  const std::string kWarn401 =
      "PocketBase request returned 401 Unauthorized, refreshing auth token and retrying once";
  const std::string kWarn403 =
      "PocketBase request returned 403 Forbidden, refreshing auth token and retrying once";
  const std::string kRefreshed = "Refreshed PocketBase auth token";
  const std::string kFound = R"({"items":[{"id":"rec000000000001","last_posted_unix":5}]})";
  const std::vector<Case> cases = {
      {"accepted token: one request",
       true,
       {Reply::json(200, kFound)},
       "found rec000000000001",
       {lookup("old")},
       {},
       {},
       "old"},
      {"500 is returned without a renewal",
       true,
       {Reply::json(500, "down")},
       std::string("PocketBase lookup failed for pda=") + kPda +
           " status=500 Internal Server Error body=down",
       {lookup("old")},
       {},
       {},
       "old"},
      {"static token alone and 401",
       false,
       {Reply::json(401, "{}")},
       kCannotRefresh,
       {lookup("old")},
       {kWarn401},
       {},
       "old"},
      {"401, renewal, repeated with the new bearer",
       true,
       {Reply::json(401, "{}"), Reply::json(200, token_body("new")), Reply::json(200, kFound)},
       "found rec000000000001",
       {lookup("old"), superuser_login(), lookup("new")},
       {kWarn401},
       {kRefreshed},
       "new"},
      {"403 twice: the second answer is the caller's",
       true,
       {Reply::json(403, "{}"), Reply::json(200, token_body("new")),
        Reply::json(403, R"({"message":"no"})")},
       std::string("PocketBase lookup failed for pda=") + kPda +
           R"( status=403 Forbidden body={"message":"no"})",
       {lookup("old"), superuser_login(), lookup("new")},
       {kWarn403},
       {kRefreshed},
       "new"},
      {"renewal through the legacy path",
       true,
       {Reply::json(401, "{}"), Reply::json(404, "{}"), Reply::json(200, token_body("legacy")),
        Reply::json(200, R"({"items":[]})")},
       "absent",
       {lookup("old"), superuser_login(), legacy_login(), lookup("legacy")},
       {kWarn401},
       {kRefreshed},
       "legacy"},
      {"failed renewal keeps the old token",
       true,
       {Reply::json(401, "{}"), Reply::json(400, "{}"), Reply::json(400, "{}")},
       kAllFailed,
       {lookup("old"), superuser_login(), legacy_login()},
       {kWarn401},
       {},
       "old"},
      {"no answer to the first attempt",
       true,
       {kDrop},
       std::string("failed PocketBase lookup for pda=") + kPda,
       {lookup("old")},
       {},
       {},
       "old"},
      {"no answer after the renewal",
       true,
       {Reply::json(401, "{}"), Reply::json(200, token_body("new")), kDrop, kDrop},
       std::string("failed PocketBase lookup for pda=") + kPda + " after token refresh",
       {lookup("old"), superuser_login(), lookup("new")},
       {kWarn401},
       {kRefreshed},
       "new"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::FakeServer server;
    for (const Reply& reply : c.replies)
      server.enqueue(reply);
    test_support::LogCapture logs({kServiceTarget});
    auto pocketbase = this->pocketbase(server, "old", c.credentials);
    auto record = run(get_existing_post_record(pocketbase, kPda));
    std::string outcome = !record   ? record.error().message
                          : *record ? "found " + (*record)->id
                                    : "absent";
    EXPECT_EQ(outcome, c.outcome);
    std::vector<Sent> requests = received(server);
    // libcurl sends a request once more when a kept-alive connection closes before the answer.
    // Whether the connection was still kept alive is a matter of timing, so that one resend of
    // the last request is allowed where the last answer is lost.
    if (c.replies.back().close_without_reply && requests.size() == c.requests.size() + 1 &&
        requests.back() == c.requests.back())
      requests.pop_back();
    EXPECT_EQ(requests, c.requests);
    EXPECT_EQ(logs.lines_at(spdlog::level::warn), c.warnings);
    EXPECT_EQ(logs.lines_at(spdlog::level::info), c.infos);
    EXPECT_EQ(pocketbase.context().token, c.token_after);
    // Every renewal that took is counted, and only those.
    EXPECT_EQ(pocketbase.token_renewals(), c.infos.size());
  }
}

TEST_F(AuthTest, TransportFailuresCarryTheTransportErrorAsCause) {
  auto pocketbase =
      this->pocketbase_at("http://127.0.0.1:" + std::to_string(test_support::unused_port()), "old");
  auto record = run(get_existing_post_record(pocketbase, kPda));
  ASSERT_FALSE(record);
  EXPECT_EQ(record.error().message, std::string("failed PocketBase lookup for pda=") + kPda);
  EXPECT_EQ(record.error().code, ErrorCode::kUnavailable);
  ASSERT_THAT(record.error().causes, SizeIs(1));
  EXPECT_FALSE(record.error().causes[0].empty());
}

TEST_F(AuthTest, AfterAFailedRenewalTheNextOperationStartsOverWithTheOldToken) {
  for (int i = 0; i < 2; ++i) {
    server_.enqueue(Reply::json(401, "{}"));
    server_.enqueue(Reply::json(400, "{}"));
    server_.enqueue(Reply::json(400, "{}"));
  }
  auto pocketbase = this->pocketbase("old");
  for (int i = 0; i < 2; ++i) {
    auto record = run(get_existing_post_record(pocketbase, kPda));
    EXPECT_EQ(record, std::unexpected(Error{kAllFailed, {}, ErrorCode::kUnauthorized}));
  }
  EXPECT_THAT(sent(), ElementsAre(lookup("old"), superuser_login(), legacy_login(), lookup("old"),
                                  superuser_login(), legacy_login()));
}

TEST_F(AuthTest, AStaticTokenWithCredentialsLogsInOnlyAtTheFirstRejection) {
  server_.enqueue(Reply::json(401, "{}"));
  server_.enqueue(Reply::json(200, token_body("renewed")));
  server_.enqueue(Reply::json(200, R"({"items":[]})"));
  server_.enqueue(Reply::json(200, R"({"items":[]})"));
  auto pocketbase = configured(server_.url(), "static", kEmail, kPassword);
  ASSERT_TRUE(run(pocketbase.establish_auth_context()));
  EXPECT_THAT(sent(), IsEmpty());
  for (int i = 0; i < 2; ++i) {
    auto record = run(get_existing_post_record(pocketbase, kPda));
    EXPECT_EQ(record, absent());
  }
  EXPECT_THAT(sent(), ElementsAre(lookup("static"), superuser_login(), lookup("renewed"),
                                  lookup("renewed")));
}

// Every exchange with PocketBase is timed, whatever its answer: the start-up login, a refused
// request, the renewal's login and the repeat, and a request that failed.
TEST_F(AuthTest, EveryExchangeIsTimedAnsweredOrNot) {
  server_.enqueue(Reply::json(200, token_body("first")));
  server_.enqueue(Reply::json(401, "{}"));
  server_.enqueue(Reply::json(200, token_body("renewed")));
  server_.enqueue(Reply::json(200, R"({"items":[]})"));
  server_.enqueue(Reply::json(500, "down"));
  metrics::LatencyHistogram latency;
  PocketbasePostStore pocketbase(TimedClient(client_, &latency), {.base_url = server_.url(),
                                                                  .collection = kCollection,
                                                                  .superuser_email = kEmail,
                                                                  .superuser_password = kPassword});
  ASSERT_TRUE(run(pocketbase.establish_auth_context()));
  EXPECT_EQ(run(get_existing_post_record(pocketbase, kPda)), absent());
  EXPECT_EQ(latency.counts().count, 4u);
  EXPECT_FALSE(run(get_existing_post_record(pocketbase, kPda)));
  EXPECT_EQ(latency.counts().count, 5u);
  EXPECT_THAT(sent(), SizeIs(5));
}

// One of several lookups in flight at once; the last to finish ends the wait.
boost::asio::awaitable<void> look_up(PocketbasePostStore& pocketbase,
                                     std::vector<Result<std::optional<PostRecord>>>& results,
                                     std::size_t expected, boost::asio::steady_timer& all_done) {
  results.push_back(co_await get_existing_post_record(pocketbase, kPda));
  if (results.size() == expected) all_done.cancel();
}

boost::asio::awaitable<void> look_up_at_once(
    PocketbasePostStore& pocketbase, std::size_t count,
    std::vector<Result<std::optional<PostRecord>>>& results) {
  auto executor = co_await boost::asio::this_coro::executor;
  boost::asio::steady_timer all_done(executor, boost::asio::steady_timer::time_point::max());
  for (std::size_t i = 0; i < count; ++i) {
    boost::asio::co_spawn(executor, look_up(pocketbase, results, count, all_done),
                          boost::asio::detached);
  }
  boost::system::error_code done;
  co_await all_done.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, done));
}

// Requests refused while a renewal is in progress wait for it and repeat with its token: a
// storm of refusals leads to one login.
TEST_F(AuthTest, RefusalsOfRequestsInFlightTogetherLeadToOneRenewal) {
  test_support::FakeServer server([](const test_support::RecordedRequest& request) {
    if (request.path == kSuperuserLoginPath) {
      Reply login = Reply::json(200, token_body("new"));
      login.delay = std::chrono::milliseconds(200);  // the other refusals arrive meanwhile
      return login;
    }
    if (request.header("authorization") == "Bearer new") return Reply::json(200, R"({"items":[]})");
    return Reply::json(401, "{}");
  });
  test_support::LogCapture logs({kServiceTarget});
  auto pocketbase = this->pocketbase(server, "old");
  std::vector<Result<std::optional<PostRecord>>> results;

  run(look_up_at_once(pocketbase, 5, results));

  EXPECT_THAT(results, ::testing::Each(absent()));
  const std::vector<Sent> requests = received(server);
  EXPECT_EQ(std::ranges::count(requests, superuser_login()), 1);
  EXPECT_EQ(std::ranges::count(requests, lookup("old")), 5);
  EXPECT_EQ(std::ranges::count(requests, lookup("new")), 5);
  EXPECT_THAT(logs.lines_at(spdlog::level::info), ElementsAre("Refreshed PocketBase auth token"));
  EXPECT_EQ(pocketbase.context().token, "new");
  EXPECT_EQ(pocketbase.token_renewals(), 1u);
}

}  // namespace
}  // namespace quillon::pocketbase::test
