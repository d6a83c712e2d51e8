// The record-store client against the real PocketBase server, at every pinned version: the
// start-up, the bootstrap of the collection, and the post records, with the faults the server
// makes for real (tokens invalidated, a short token lifetime, a restart, the unique index).

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "devstack/pocketbase_server.hpp"
#include "e2e/fault_proxy.hpp"
#include "http/url.hpp"
#include "pocketbase_fixture.hpp"
#include "quillon/pocketbase/lookup_filter.hpp"
#include "test_support/keys.hpp"

namespace quillon::pocketbase::test {
namespace {

using devstack::PocketbaseServer;
using devstack::PocketbaseVersion;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;

constexpr const char* kName = "deposits";
// The fixture's own password is shorter than the 8 characters PocketBase wants of a superuser's.
constexpr const char* kServerPassword = "pw-K3vRq81zXa";
const std::string kOtherPda = test_support::key_text(12);

struct RawAnswer {
  int status = 0;
  std::string body;
};

// Method and path of each request that reached the server.
std::vector<std::string> paths(const test_support::FaultProxy& proxy) {
  std::vector<std::string> seen;
  for (const auto& request : proxy.requests())
    seen.push_back(request.method + " " + request.path);
  return seen;
}

class RealPocketbaseTest : public PocketbaseTest,
                           public ::testing::WithParamInterface<PocketbaseVersion> {
 protected:
  void SetUp() override {
    auto started = PocketbaseServer::start({.binary = GetParam().binary,
                                            .superuser_email = kEmail,
                                            .superuser_password = kServerPassword});
    ASSERT_TRUE(started) << started.error();
    server_ = std::move(*started);
    proxy_ = std::make_unique<test_support::FaultProxy>(server_->url());
  }

  // A client of `collection`, through the proxy, signed in as the superuser.
  PocketbasePostStore login(const std::string& collection = kName) {
    PocketbasePostStore pocketbase =
        configured(proxy_->url(), std::nullopt, kEmail, kServerPassword, collection);
    auto signed_in = run(pocketbase.establish_auth_context());
    EXPECT_TRUE(signed_in) << signed_in.error().message;
    return pocketbase;
  }

  // A request of the test's own, straight to the server as a superuser.
  RawAnswer raw(const std::string& method, const std::string& target,
                const std::string& body = "") {
    auto token = server_->superuser_token();
    EXPECT_TRUE(token) << token.error();
    httplib::Client http(server_->url());
    const httplib::Headers headers{{"Authorization", token.value_or("")}};
    httplib::Result result = method == "GET"      ? http.Get(target, headers)
                             : method == "DELETE" ? http.Delete(target, headers)
                             : method == "POST"
                                 ? http.Post(target, headers, body, "application/json")
                                 : http.Patch(target, headers, body, "application/json");
    if (!result) return {};
    return RawAnswer{result->status, result->body};
  }

  boost::json::object collection() {
    RawAnswer view = raw("GET", std::string("/api/collections/") + kName);
    EXPECT_EQ(view.status, 200) << view.body;
    return boost::json::parse(view.body).as_object();
  }

  std::unique_ptr<PocketbaseServer> server_;
  std::unique_ptr<test_support::FaultProxy> proxy_;
};

TEST_P(RealPocketbaseTest, BootstrapCreatesOnceThenRecordsRoundTrip) {
  PocketbasePostStore pocketbase = login();
  ASSERT_TRUE(run(pocketbase.ensure_pocketbase_collection()));
  ASSERT_TRUE(run(pocketbase.ensure_pocketbase_collection()));
  EXPECT_THAT(paths(*proxy_), ElementsAre(std::string("POST ") + kSuperuserLoginPath,
                                          "GET /api/collections/deposits", "POST /api/collections",
                                          "GET /api/collections/deposits"));
  boost::json::object made = collection();
  EXPECT_EQ(boost::json::serialize(made["indexes"]),
            R"sql(["CREATE UNIQUE INDEX `idx_deposits_pda_unique` ON `deposits` (`pda`)"])sql");

  auto lookup = [&] { return run(get_existing_post_record(pocketbase, kPda)); };
  EXPECT_EQ(lookup(), absent());
  ASSERT_TRUE(run(upsert_post_record(pocketbase, kPda, std::nullopt, 1700000000)));
  auto created = lookup();
  ASSERT_TRUE(created && *created);
  EXPECT_THAT((*created)->id, MatchesRegex("[a-z0-9]{15}"));
  EXPECT_EQ((*created)->last_posted_unix, 1700000000);

  ASSERT_TRUE(run(upsert_post_record(pocketbase, kPda, (*created)->id, 1700014400)));
  EXPECT_EQ(lookup(), found((*created)->id, 1700014400));

  // The unique index refuses a second record of the PDA.
  auto duplicate = run(upsert_post_record(pocketbase, kPda, std::nullopt, 1700020000));
  ASSERT_FALSE(duplicate);
  EXPECT_THAT(duplicate.error().message,
              MatchesRegex(std::string("PocketBase upsert failed for pda=") + kPda +
                           " status=400 Bad Request body=.*\"pda\":\\{\"code\":\"validation_not_"
                           "unique\".*"));
  EXPECT_EQ(duplicate.error().code, ErrorCode::kConflict);
  EXPECT_EQ(lookup(), found((*created)->id, 1700014400));

  // An update of a record that is gone (deleted by hand, say) is not found.
  ASSERT_EQ(raw("DELETE", "/api/collections/deposits/records/" + (*created)->id).status, 204);
  auto gone = run(upsert_post_record(pocketbase, kPda, (*created)->id, 1700020000));
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().code, ErrorCode::kNotFound);
  EXPECT_THAT(warnings(), IsEmpty());
}

// The write of a post whose first write failed: a record that appeared meanwhile (the first
// write landed unseen, or another writer) is found and updated; other refusals are errors.
TEST_P(RealPocketbaseTest, AWriteAgainUpdatesTheRecordThatAppearedMeanwhile) {
  PocketbasePostStore pocketbase = login();
  ASSERT_TRUE(run(pocketbase.ensure_pocketbase_collection()));
  ImmediateWarnings sink;
  ASSERT_TRUE(run(pocketbase.rewrite_post_record(kPda, std::nullopt, 1700000000, sink)));
  auto created = run(get_existing_post_record(pocketbase, kPda));
  ASSERT_TRUE(created && *created);
  const std::size_t before = proxy_->requests().size();

  ASSERT_TRUE(run(pocketbase.rewrite_post_record(kPda, std::nullopt, 1700000100, sink)));
  EXPECT_EQ(run(get_existing_post_record(pocketbase, kPda)), found((*created)->id, 1700000100));
  std::vector<std::string> seen = paths(*proxy_);
  seen.erase(seen.begin(), seen.begin() + static_cast<std::ptrdiff_t>(before));
  EXPECT_THAT(seen, ElementsAre("POST /api/collections/deposits/records",
                                "GET /api/collections/deposits/records",
                                "PATCH /api/collections/deposits/records/" + (*created)->id,
                                "GET /api/collections/deposits/records"));

  proxy_->arm({.method = "POST",
               .path = "/api/collections/deposits/records",
               .reply = test_support::Reply::json(500, R"({"message":"disk full"})")});
  auto refused = run(pocketbase.rewrite_post_record(kOtherPda, std::nullopt, 1700000200, sink));
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().message,
              HasSubstr("PocketBase upsert failed for pda=" + kOtherPda + " status=500"));
  EXPECT_EQ(refused.error().code, ErrorCode::kUnavailable);
  EXPECT_THAT(warnings(), IsEmpty());
}

TEST_P(RealPocketbaseTest, TokensInvalidatedByAPasswordChangeAreRenewedOnRecordAndCollectionCalls) {
  PocketbasePostStore pocketbase = login();
  ASSERT_TRUE(run(pocketbase.ensure_pocketbase_collection()));
  const std::string first_token = pocketbase.context().token;

  ASSERT_TRUE(server_->invalidate_tokens());
  EXPECT_EQ(run(get_existing_post_record(pocketbase, kPda)), absent());
  EXPECT_NE(pocketbase.context().token, first_token);

  ASSERT_TRUE(server_->invalidate_tokens());
  EXPECT_TRUE(run(pocketbase.ensure_pocketbase_collection()));

  // Record calls with a token the server no longer accepts are answered 403, collection calls
  // 401: both renew.
  EXPECT_THAT(warnings(),
              ElementsAre("PocketBase request returned 403 Forbidden, refreshing auth token and "
                          "retrying once",
                          "PocketBase request returned 401 Unauthorized, refreshing auth token "
                          "and retrying once"));
  EXPECT_THAT(infos(),
              ElementsAre("Refreshed PocketBase auth token", "Refreshed PocketBase auth token"));
}

TEST_P(RealPocketbaseTest, AWrongPasswordTriesBothLoginPathsAndFails) {
  PocketbasePostStore pocketbase =
      configured(proxy_->url(), std::nullopt, kEmail, "not-the-password");
  auto signed_in = run(pocketbase.establish_auth_context());
  ASSERT_FALSE(signed_in);
  EXPECT_EQ(signed_in.error().message, "PocketBase superuser auth failed for all known endpoints");
  // A server of this generation has no legacy path: 404.
  EXPECT_THAT(paths(*proxy_), ElementsAre(std::string("POST ") + kSuperuserLoginPath,
                                          std::string("POST ") + kLegacyAdminLoginPath));
}

TEST_P(RealPocketbaseTest, ACollectionNameTheServerRefusesEndsTheBootstrapWithItsAnswer) {
  PocketbasePostStore pocketbase = login("deposit-state.main");
  auto result = run(pocketbase.ensure_pocketbase_collection());
  ASSERT_FALSE(result);
  EXPECT_THAT(result.error().message,
              MatchesRegex("PocketBase create collection failed status=400 Bad Request body=.*"
                           "\"name\":\\{\"code\":\"validation_match_invalid\".*"));
}

// Two instances started together over a store without the collection: the second looked
// before the first created it (the proxy answers its first look), so the server refuses its
// create, and it looks again and goes on with the collection the first one made.
TEST_P(RealPocketbaseTest, AnInstanceThatLosesTheRaceToCreateTheCollectionGoesOnWithIt) {
  ASSERT_TRUE(run(login().ensure_pocketbase_collection()));
  const std::string collection_path = std::string("/api/collections/") + kName;
  proxy_->arm({.method = "GET",
               .path = collection_path,
               .reply = test_support::Reply::json(
                   404, R"({"data":{},"message":"The requested resource wasn't found.")"
                        R"(,"status":404})")});
  const std::size_t before = proxy_->requests().size();
  PocketbasePostStore late = login();
  auto result = run(late.ensure_pocketbase_collection());
  EXPECT_TRUE(result) << result.error().message;
  EXPECT_EQ(proxy_->unfired(), 0);
  const std::vector<std::string> seen = paths(*proxy_);
  ASSERT_GE(seen.size(), before + 3);
  EXPECT_THAT(std::vector(seen.end() - 3, seen.end()),
              ElementsAre("GET " + collection_path, std::string("POST /api/collections"),
                          "GET " + collection_path));
}

TEST_P(RealPocketbaseTest, NumbersReadBackAsTimesOnlyWhenWritten) {
  PocketbasePostStore pocketbase = login();
  ASSERT_TRUE(run(pocketbase.ensure_pocketbase_collection()));
  struct Case {
    std::string sent;
    std::optional<std::int64_t> time;
  };
  const Case cases[] = {
      {"1700000000", 1700000000},     {"1.7e9", 1700000000},
      {"1700000000.5", std::nullopt}, {"9007199254740993", 9007199254740992},
      {"1e21", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sent);
    RawAnswer created =
        raw("POST", "/api/collections/deposits/records",
            std::string(R"({"pda":")") + kOtherPda + R"(","last_posted_unix":)" + c.sent + "}");
    ASSERT_EQ(created.status, 200) << created.body;
    auto record = run(get_existing_post_record(pocketbase, kOtherPda));
    ASSERT_TRUE(record && *record);
    EXPECT_EQ((*record)->last_posted_unix, c.time);
    // Free the PDA for the next case: move the record aside.
    ASSERT_EQ(raw("PATCH", "/api/collections/deposits/records/" + (*record)->id,
                  R"({"pda":"moved-)" + (*record)->id + R"("})")
                  .status,
              200);
  }
}

TEST_P(RealPocketbaseTest, WhatTheCollectionLacksIsPatchedInKeepingFieldsOptionsAndRecords) {
  ASSERT_EQ(raw("POST", "/api/collections",
                R"({"name":"deposits","type":"base","fields":[{"name":"pda","type":"text"},)"
                R"({"name":"note","type":"text","max":40,"pattern":"^[a-z ]*$"}]})")
                .status,
            200);
  ASSERT_EQ(raw("POST", "/api/collections/deposits/records",
                std::string(R"({"pda":")") + kPda + R"(","note":"kept"})")
                .status,
            200);
  PocketbasePostStore pocketbase = login();
  ASSERT_TRUE(run(pocketbase.ensure_pocketbase_collection()));
  ASSERT_TRUE(run(pocketbase.ensure_pocketbase_collection()));
  EXPECT_THAT(
      paths(*proxy_),
      ElementsAre(std::string("POST ") + kSuperuserLoginPath, "GET /api/collections/deposits",
                  "PATCH /api/collections/deposits", "GET /api/collections/deposits"));

  boost::json::object patched = collection();
  std::vector<std::string> names;
  for (const auto& field : patched["fields"].as_array()) {
    const auto& object = field.as_object();
    names.emplace_back(object.at("name").as_string());
    if (names.back() == "note") {
      EXPECT_EQ(object.at("max"), boost::json::value(40));
      EXPECT_EQ(object.at("pattern"), boost::json::value("^[a-z ]*$"));
    }
  }
  EXPECT_THAT(names, ElementsAre("id", "pda", "note", "last_posted_unix"));
  auto record = run(get_existing_post_record(pocketbase, kPda));
  ASSERT_TRUE(record && *record);
  // The record written before the field existed has no time yet: due.
  EXPECT_EQ((*record)->last_posted_unix, 0);
  RawAnswer note = raw("GET", "/api/collections/deposits/records/" + (*record)->id);
  EXPECT_THAT(note.body, HasSubstr(R"("note":"kept")"));
  auto duplicate = run(upsert_post_record(pocketbase, kPda, std::nullopt, 6));
  ASSERT_FALSE(duplicate);
  EXPECT_THAT(duplicate.error().message, HasSubstr("validation_not_unique"));
}

TEST_P(RealPocketbaseTest, AUniqueIndexThatExistingRecordsBreakIsRefusedWithTheServersReason) {
  ASSERT_EQ(raw("POST", "/api/collections",
                R"({"name":"deposits","type":"base","fields":[{"name":"note","type":"text"}]})")
                .status,
            200);
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(raw("POST", "/api/collections/deposits/records", R"({"note":"n"})").status, 200);
  }
  PocketbasePostStore pocketbase = login();
  auto result = run(pocketbase.ensure_pocketbase_collection());
  ASSERT_FALSE(result);
  EXPECT_THAT(result.error().message,
              MatchesRegex("PocketBase patch collection failed status=400 Bad Request body=.*"));
}

TEST_P(RealPocketbaseTest, RecordsSurviveARestartAndTheTokenStillWorks) {
  PocketbasePostStore pocketbase = login();
  ASSERT_TRUE(run(pocketbase.ensure_pocketbase_collection()));
  ASSERT_TRUE(run(upsert_post_record(pocketbase, kPda, std::nullopt, 9)));
  server_->stop();
  auto refused = run(get_existing_post_record(pocketbase, kPda));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "failed PocketBase lookup for pda=" + kPda);
  ASSERT_TRUE(server_->restart());
  auto record = run(get_existing_post_record(pocketbase, kPda));
  ASSERT_TRUE(record && *record);
  EXPECT_EQ((*record)->last_posted_unix, 9);
  EXPECT_THAT(warnings(), IsEmpty());
}

TEST_P(RealPocketbaseTest, ConcurrentWritersOfOnePdaLeaveOneRecord) {
  PocketbasePostStore pocketbase = login();
  ASSERT_TRUE(run(pocketbase.ensure_pocketbase_collection()));
  constexpr int kThreads = 6;
  std::vector<int> statuses(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      statuses[t] = raw("POST", "/api/collections/deposits/records",
                        std::string(R"({"pda":")") + kPda + R"(","last_posted_unix":1})")
                        .status;
    });
  }
  for (auto& thread : threads)
    thread.join();
  EXPECT_EQ(std::ranges::count(statuses, 200), 1);
  EXPECT_EQ(std::ranges::count(statuses, 400), kThreads - 1);
}

// The batch read, as many PDAs to a list request as the filter limits let in: every record
// written is found, and no other.
TEST_P(RealPocketbaseTest, ABatchReadFindsEveryRecordWithAsFewListRequestsAsTheLimitsAllow) {
  PocketbasePostStore pocketbase = login();
  ASSERT_TRUE(run(pocketbase.ensure_pocketbase_collection()));
  std::vector<std::string> pdas;
  PostRecords written;
  for (int seed = 300; seed < 450; ++seed) {
    pdas.push_back(test_support::key_text(seed));
    if (seed % 4 != 0) continue;
    ASSERT_TRUE(run(upsert_post_record(pocketbase, pdas.back(), std::nullopt, 1700000000 + seed)));
    auto record = run(get_existing_post_record(pocketbase, pdas.back()));
    ASSERT_TRUE(record && *record);
    written.emplace(pdas.back(), **record);
  }
  const std::size_t before = proxy_->requests().size();

  ImmediateWarnings sink;
  auto records = run(pocketbase.get_existing_post_records(pdas, sink));

  ASSERT_TRUE(records) << records.error().message;
  EXPECT_EQ(*records, written);
  const auto filters = lookup_filters(pdas);
  ASSERT_TRUE(filters);
  EXPECT_EQ(filters->size(), 3u);
  EXPECT_EQ(proxy_->requests().size() - before, filters->size());
}

// What the batches are sized by: this server's refusal of a filter past 3500 characters or past
// 200 expressions.
TEST_P(RealPocketbaseTest, RefusesAFilterPastItsLengthOrExpressionLimit) {
  PocketbasePostStore pocketbase = login();
  ASSERT_TRUE(run(pocketbase.ensure_pocketbase_collection()));
  const auto status_of = [&](const std::string& filter) {
    return raw("GET", std::string("/api/collections/") + kName +
                          "/records?perPage=1&skipTotal=true&filter=" + http::form_encode(filter))
        .status;
  };
  const auto long_text = [](std::size_t length) {
    return "pda='" + std::string(length - 6, 'a') + "'";
  };
  const auto expressions = [](std::size_t count) {
    std::string filter = "pda='a'";
    for (std::size_t i = 1; i < count; ++i)
      filter += "||pda='a'";
    return filter;
  };
  EXPECT_EQ(status_of(long_text(kMaxFilterLength)), 200);
  EXPECT_EQ(status_of(long_text(kMaxFilterLength + 1)), 400);
  EXPECT_EQ(status_of(expressions(kMaxFilterExpressions)), 200);
  EXPECT_EQ(status_of(expressions(kMaxFilterExpressions + 1)), 400);
}

INSTANTIATE_TEST_SUITE_P(PinnedVersions, RealPocketbaseTest,
                         ::testing::ValuesIn(devstack::pinned_pocketbase_versions()),
                         [](const auto& info) { return info.param.name(); });

// The server's own token lifetime, shortened as an operator may: the client renews at the first
// refusal after it runs out. Newest version only: it takes the shortest lifetime allowed.
TEST(RealPocketbaseTokenLifetime, AnExpiredTokenIsRenewedAtItsFirstRefusal) {
  const PocketbaseVersion newest = devstack::pinned_pocketbase_versions().front();
  auto started = PocketbaseServer::start(
      {.binary = newest.binary, .superuser_email = kEmail, .superuser_password = kServerPassword});
  ASSERT_TRUE(started) << started.error();
  ASSERT_TRUE((*started)->set_token_lifetime(std::chrono::seconds(10)));
  test_support::LogCapture logs{kServiceTarget};
  boost::asio::io_context io;
  http::Client http = *http::Client::create(io.get_executor());
  PocketbasePostStore pocketbase(http, {.base_url = (*started)->url(),
                                        .collection = kName,
                                        .superuser_email = kEmail,
                                        .superuser_password = kServerPassword});
  ASSERT_TRUE(test_support::run_awaitable(io, pocketbase.establish_auth_context()));
  ASSERT_TRUE(test_support::run_awaitable(io, pocketbase.ensure_pocketbase_collection()));
  std::this_thread::sleep_for(std::chrono::seconds(11));
  EXPECT_EQ(test_support::run_awaitable(io, get_existing_post_record(pocketbase, kPda)), absent());
  EXPECT_EQ(pocketbase.token_renewals(), 1u);
  EXPECT_THAT(logs.lines_at(spdlog::level::warn),
              ElementsAre("PocketBase request returned 403 Forbidden, refreshing auth token and "
                          "retrying once"));
}

}  // namespace
}  // namespace quillon::pocketbase::test
