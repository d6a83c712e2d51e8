// The record-store client against the SQLite-backed PocketBase stand-in, and the stand-in's own
// answers where the client's behaviour depends on them.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "devstack/pocketbase.hpp"
#include "devstack/pocketbase_wire.hpp"
#include "pocketbase_fixture.hpp"
#include "testing/keys.hpp"

namespace quillon::pocketbase::test {
namespace {

using devstack::PocketbaseLoginPaths;
using devstack::PocketbaseOptions;
using devstack::PocketbaseRequest;
using devstack::PocketbaseStandIn;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;

constexpr const char* kName = "deposits";
const std::string kOtherPda = testing_support::key_text(12);

PocketbaseOptions options(PocketbaseLoginPaths paths = PocketbaseLoginPaths::kCurrentOnly) {
  return PocketbaseOptions{
      .superuser_email = kEmail, .superuser_password = kPassword, .login_paths = paths};
}

struct RawAnswer {
  int status = 0;
  std::string body;
  friend bool operator==(const RawAnswer&, const RawAnswer&) = default;
  friend void PrintTo(const RawAnswer& a, std::ostream* os) { *os << a.status << ' ' << a.body; }
};

class StandInTest : public PocketbaseTest {
 protected:
  void SetUp() override { start(options()); }
  void TearDown() override { stop(); }

  // Closes the client's pooled connections first: the stand-in's server waits for idle
  // keep-alive connections (up to five seconds each) before it stops.
  void stop() {
    client_ = *http::Client::create(io_.get_executor());
    io_.restart();
    io_.poll();
    stand_in_.reset();
  }

  void start(PocketbaseOptions options) {
    stop();
    auto created = PocketbaseStandIn::create(std::move(options));
    ASSERT_TRUE(created) << created.error();
    stand_in_ = std::move(*created);
    ASSERT_TRUE(stand_in_->start());
  }

  [[nodiscard]] std::string url() const { return stand_in_->url(); }

  // A client of the collection `kName`, signed in as the superuser.
  PocketbaseClient login() {
    PocketbaseClient pocketbase = configured(url(), std::nullopt, kEmail, kPassword, kName);
    auto signed_in = run(pocketbase.establish_auth_context());
    EXPECT_TRUE(signed_in) << signed_in.error().message;
    return pocketbase;
  }

  RawAnswer raw(const std::string& method, const std::string& target, const std::string& token = "",
                const std::string& body = "",
                const std::string& content_type = "application/json") {
    httplib::Client http(url());
    httplib::Headers headers;
    if (!token.empty()) headers.emplace("Authorization", token);
    httplib::Result result = method == "GET"    ? http.Get(target, headers)
                             : method == "POST" ? http.Post(target, headers, body, content_type)
                                                : http.Patch(target, headers, body, content_type);
    if (!result) return {};
    EXPECT_EQ(result->get_header_value("Content-Type"), "application/json") << target;
    return RawAnswer{result->status, result->body};
  }

  std::string raw_token() {
    auto answer = raw("POST", kSuperuserLoginPath, "", kLoginBody);
    return std::string(boost::json::parse(answer.body).at("token").as_string());
  }

  std::unique_ptr<PocketbaseStandIn> stand_in_;
};

std::string error_body(int status, const std::string& message, const std::string& data = "{}") {
  return R"({"data":)" + data + R"(,"message":")" + message + R"(","status":)" +
         std::to_string(status) + "}\n";
}

TEST_F(StandInTest, BootstrapCreatesOnceThenRecordsRoundTrip) {
  PocketbaseClient pocketbase = login();
  ASSERT_TRUE(run(pocketbase.ensure_pocketbase_collection()));
  ASSERT_TRUE(run(pocketbase.ensure_pocketbase_collection()));
  EXPECT_THAT(stand_in_->requests(),
              ElementsAre(PocketbaseRequest{"POST", kSuperuserLoginPath},
                          PocketbaseRequest{"GET", "/api/collections/deposits"},
                          PocketbaseRequest{"POST", "/api/collections"},
                          PocketbaseRequest{"GET", "/api/collections/deposits"}));

  auto lookup = [&] { return run(pocketbase.get_existing_post_record(kPda)); };
  EXPECT_EQ(lookup(), absent());
  ASSERT_TRUE(run(pocketbase.upsert_post_record(kPda, std::nullopt, 1700000000)));
  auto created = lookup();
  ASSERT_TRUE(created && *created);
  EXPECT_THAT((*created)->id, MatchesRegex("[a-z0-9]{15}"));
  EXPECT_EQ((*created)->last_posted_unix, 1700000000);

  ASSERT_TRUE(run(pocketbase.upsert_post_record(kPda, (*created)->id, 1700014400)));
  EXPECT_EQ(lookup(), found((*created)->id, 1700014400));

  auto duplicate = run(pocketbase.upsert_post_record(kPda, std::nullopt, 1700020000));
  EXPECT_EQ(
      duplicate,
      std::unexpected(Error{
          std::string("PocketBase upsert failed for pda=") + kPda +
              " status=400 Bad Request body=" +
              error_body(
                  400, "Failed to create record.",
                  R"({"pda":{"code":"validation_not_unique","message":"Value must be unique."}})"),
          {}}));
  EXPECT_EQ(lookup(), found((*created)->id, 1700014400));
  EXPECT_THAT(warnings(), IsEmpty());
}

TEST_F(StandInTest, AnExpiredTokenIsRenewedOnRecordAndCollectionCalls) {
  PocketbaseClient pocketbase = login();
  ASSERT_TRUE(run(pocketbase.ensure_pocketbase_collection()));
  const std::string first_token = pocketbase.context().token;

  stand_in_->expire_all_tokens();
  EXPECT_EQ(run(pocketbase.get_existing_post_record(kPda)), absent());
  EXPECT_NE(pocketbase.context().token, first_token);

  stand_in_->expire_all_tokens();
  EXPECT_TRUE(run(pocketbase.ensure_pocketbase_collection()));

  EXPECT_THAT(warnings(),
              ElementsAre("PocketBase request returned 403 Forbidden, refreshing auth token and "
                          "retrying once",
                          "PocketBase request returned 401 Unauthorized, refreshing auth token "
                          "and retrying once"));
  EXPECT_THAT(infos(),
              ElementsAre("Refreshed PocketBase auth token", "Refreshed PocketBase auth token"));
}

TEST_F(StandInTest, ATokenThatOutlivesNothingIsRefusedEvenAfterRenewal) {
  PocketbaseOptions immediate = options();
  immediate.token_lifetime = std::chrono::seconds(0);
  start(immediate);
  PocketbaseClient pocketbase = login();
  auto result = run(pocketbase.ensure_pocketbase_collection());
  EXPECT_EQ(result,
            std::unexpected(
                Error{"PocketBase read collection failed status=401 Unauthorized body=" +
                          error_body(401, "The request requires valid record authorization token."),
                      {}}));
}

TEST_F(StandInTest, LoginGoesToTheLegacyPathOnlyWhereTheCurrentOneIsMissing) {
  start(options(PocketbaseLoginPaths::kLegacyOnly));
  PocketbaseClient pocketbase = login();
  EXPECT_FALSE(pocketbase.context().token.empty());
  EXPECT_THAT(stand_in_->requests(), ElementsAre(PocketbaseRequest{"POST", kSuperuserLoginPath},
                                                 PocketbaseRequest{"POST", kLegacyAdminLoginPath}));
  EXPECT_TRUE(run(pocketbase.ensure_pocketbase_collection()));

  EXPECT_EQ(
      raw("POST", kSuperuserLoginPath, "", kLoginBody),
      (RawAnswer{404, R"({"code":404,"message":"The requested resource wasn't found.","data":{}})"
                      "\n"}));
  start(options(PocketbaseLoginPaths::kCurrentOnly));
  EXPECT_EQ(raw("POST", kLegacyAdminLoginPath, "", kLoginBody),
            (RawAnswer{404, error_body(404, "The requested resource wasn't found.")}));
  start(options(PocketbaseLoginPaths::kCurrentAndLegacy));
  RawAnswer legacy = raw("POST", kLegacyAdminLoginPath, "", kLoginBody);
  EXPECT_EQ(legacy.status, 200);
  EXPECT_THAT(
      legacy.body,
      MatchesRegex(
          R"(\{"token":"[0-9a-f]{64}","admin":\{"id":"[a-z0-9]{15}","created":"[-0-9 :.]+Z","updated":"[-0-9 :.]+Z","avatar":0,"email":"admin@example.com"\}\}
)"));
}

TEST_F(StandInTest, AnswersErrorsWithPocketbaseStatusesAndBodies) {
  PocketbaseClient pocketbase = login();
  ASSERT_TRUE(run(pocketbase.ensure_pocketbase_collection()));
  const std::string token = "Bearer " + raw_token();
  const std::string records = "/api/collections/deposits/records";
  const std::string bad_request =
      error_body(400, "Something went wrong while processing your request.");
  struct Case {
    std::string name;
    std::string method;
    std::string target;
    std::string authorization;
    std::string body;
    RawAnswer expected;
  };
  const std::vector<Case> cases = {
      {"wrong password",
       "POST",
       kSuperuserLoginPath,
       "",
       R"({"identity":"admin@example.com","password":"nope"})",
       {400, error_body(400, "Failed to authenticate.")}},
      {"unknown identity",
       "POST",
       kSuperuserLoginPath,
       "",
       R"({"identity":"oops@example.com","password":"secret123"})",
       {400, error_body(400, "Failed to authenticate.")}},
      {"blank credentials",
       "POST",
       kSuperuserLoginPath,
       "",
       R"({"identity":""})",
       {400,
        error_body(
            400, "An error occurred while validating the submitted data.",
            R"({"identity":{"code":"validation_required","message":"Cannot be blank."},"password":{"code":"validation_required","message":"Cannot be blank."}})")}},
      {"login body not JSON",
       "POST",
       kSuperuserLoginPath,
       "",
       "{",
       {400, error_body(400, "An error occurred while loading the submitted data.")}},
      {"collection without token",
       "GET",
       "/api/collections/deposits",
       "",
       "",
       {401, error_body(401, "The request requires valid record authorization token.")}},
      {"missing collection, bad token: auth comes first",
       "GET",
       "/api/collections/nope",
       "Bearer stale",
       "",
       {401, error_body(401, "The request requires valid record authorization token.")}},
      {"missing collection",
       "GET",
       "/api/collections/nope",
       token,
       "",
       {404, error_body(404, "The requested resource wasn't found.")}},
      {"records of a missing collection, before auth",
       "GET",
       "/api/collections/nope/records",
       "",
       "",
       {404, error_body(404, "Missing collection context.")}},
      {"records with a bad token",
       "GET",
       records,
       "Bearer stale",
       "",
       {403, error_body(403, "Only superusers can perform this action.")}},
      {"a filter of another grammar",
       "GET",
       records + "?filter=pda!%3D'x'",
       token,
       "",
       {400, bad_request}},
      {"two conditions",
       "GET",
       records + "?filter=pda%3D'x'%20%7C%7C%20pda%3D'y'",
       token,
       "",
       {400, bad_request}},
      {"an unknown field", "GET", records + "?filter=owner%3D'x'", token, "", {400, bad_request}},
      {"perPage not an integer", "GET", records + "?perPage=one", token, "", {400, bad_request}},
      {"no such route",
       "GET",
       "/api/nothing",
       "",
       "",
       {404, error_body(404, "The requested resource wasn't found.")}},
      {"update of a missing record",
       "PATCH",
       records + "/aaaaaaaaaaaaaaa",
       token,
       R"({"pda":"x"})",
       {404, error_body(404, "The requested resource wasn't found.")}},
      {"record body not JSON",
       "POST",
       records,
       token,
       "[",
       {400, error_body(400, "Failed to read the submitted data.")}},
      {"required fields blank",
       "POST",
       records,
       token,
       R"({"pda":""})",
       {400,
        error_body(
            400, "Failed to create record.",
            R"({"last_posted_unix":{"code":"validation_required","message":"Cannot be blank."},"pda":{"code":"validation_required","message":"Cannot be blank."}})")}},
      {"collection name PocketBase refuses",
       "POST",
       "/api/collections",
       token,
       R"({"name":"deposit-state.main"})",
       {400,
        error_body(
            400, "Failed to create collection.",
            R"({"name":{"code":"validation_match_invalid","message":"Must be in a valid format."}})")}},
      {"SQL in a collection name",
       "POST",
       "/api/collections",
       token,
       R"({"name":"x\"; DROP TABLE _collections; --"})",
       {400,
        error_body(
            400, "Failed to create collection.",
            R"({"name":{"code":"validation_match_invalid","message":"Must be in a valid format."}})")}},
      {"SQL after an index",
       "POST",
       "/api/collections",
       token,
       R"({"name":"y","fields":[{"name":"pda","type":"text"}],"indexes":["CREATE INDEX `i` ON `y` (`pda`); DROP TABLE _collections"]})",
       {400,
        error_body(
            400, "Failed to create collection.",
            R"({"indexes":{"0":{"code":"validation_invalid_index_expression","message":"Invalid CREATE INDEX expression."}}})")}},
      {"a name taken in another case",
       "POST",
       "/api/collections",
       token,
       R"({"name":"DEPOSITS"})",
       {400,
        error_body(
            400, "Failed to create collection.",
            R"({"name":{"code":"validation_collection_name_exists","message":"Collection name must be unique (case insensitive)."}})")}},
      {"an index name used by another collection",
       "POST",
       "/api/collections",
       token,
       R"json({"name":"z","fields":[{"name":"pda","type":"text"}],"indexes":["CREATE INDEX idx_deposits_pda_unique ON z (pda)"]})json",
       {400,
        error_body(
            400, "Failed to create collection.",
            R"({"indexes":{"0":{"code":"validation_existing_index_name","message":"The index name is already used in deposits collection.","params":{"usedTableName":"deposits"}}}})")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(raw(c.method, c.target, c.authorization, c.body), c.expected);
  }
  // PocketBase looks the e-mail up without regard to case.
  EXPECT_EQ(raw("POST", kSuperuserLoginPath, "",
                R"({"identity":"ADMIN@Example.com","password":"secret123"})")
                .status,
            200);
  EXPECT_EQ(raw("POST", records, token, "{}", "text/plain"),
            (RawAnswer{400, error_body(400, "Unsupported Content-Type.")}));
  // The stand-in's own table is still there after the attempts above.
  EXPECT_EQ(run(pocketbase.get_existing_post_record(kPda)), absent());
}

TEST_F(StandInTest, CollectionAndRecordsReadAsPocketbaseWritesThem) {
  PocketbaseClient pocketbase = login();
  ASSERT_TRUE(run(pocketbase.ensure_pocketbase_collection()));
  ASSERT_TRUE(run(pocketbase.upsert_post_record(kPda, std::nullopt, 1700000000)));
  const std::string token = "Bearer " + raw_token();
  const std::string collection_id = "pbc_" + std::to_string(devstack::pb::crc32("basedeposits"));

  RawAnswer view = raw("GET", "/api/collections/deposits", token);
  ASSERT_EQ(view.status, 200);
  boost::json::object definition = boost::json::parse(view.body).as_object();
  std::vector<std::string> keys;
  for (const auto& member : definition)
    keys.emplace_back(member.key());
  EXPECT_THAT(keys,
              ElementsAre("id", "listRule", "viewRule", "createRule", "updateRule", "deleteRule",
                          "name", "type", "fields", "indexes", "created", "updated", "system"));
  EXPECT_EQ(definition["id"], boost::json::value(collection_id));
  EXPECT_EQ(
      boost::json::serialize(definition["fields"]),
      R"([{"autogeneratePattern":"[a-z0-9]{15}","help":"","hidden":false,"id":"text3208210256","max":15,"min":15,"name":"id","pattern":"^[a-z0-9]+$","presentable":false,"primaryKey":true,"required":true,"system":true,"type":"text"},)"
      R"({"autogeneratePattern":"","help":"","hidden":false,"id":"text2425638447","max":0,"min":0,"name":"pda","pattern":"","presentable":false,"primaryKey":false,"required":true,"system":false,"type":"text"},)"
      R"({"help":"","hidden":false,"id":"number279595748","max":null,"min":null,"name":"last_posted_unix","onlyInt":false,"presentable":false,"required":true,"system":false,"type":"number"}])");
  EXPECT_EQ(boost::json::serialize(definition["indexes"]),
            R"sql(["CREATE UNIQUE INDEX `idx_deposits_pda_unique` ON `deposits` (`pda`)"])sql");

  auto record = run(pocketbase.get_existing_post_record(kPda));
  ASSERT_TRUE(record && *record);
  const std::string list =
      std::string("/api/collections/deposits/records?filter=pda%3D%27") + kPda + "%27&perPage=1";
  EXPECT_EQ(raw("GET", list, token),
            (RawAnswer{200, R"({"items":[{"collectionId":")" + collection_id +
                                R"(","collectionName":"deposits","id":")" + (*record)->id +
                                R"(","last_posted_unix":1700000000,"pda":")" + kPda +
                                R"("}],"page":1,"perPage":1,"totalItems":1,"totalPages":1})"
                                "\n"}));
  EXPECT_EQ(raw("GET", "/api/collections/deposits/records?filter=pda%3D%27none%27", token),
            (RawAnswer{200, R"({"items":[],"page":1,"perPage":30,"totalItems":0,"totalPages":0})"
                            "\n"}));
}

TEST_F(StandInTest, NumbersAreFloat64AndOnlyWholeOnesReadBackAsTimes) {
  PocketbaseClient pocketbase = login();
  ASSERT_TRUE(run(pocketbase.ensure_pocketbase_collection()));
  const std::string token = "Bearer " + raw_token();
  struct Case {
    std::string sent;
    std::string stored;
    std::optional<std::int64_t> time;
  };
  const Case cases[] = {
      {"1700000000", "1700000000", 1700000000},
      {"1.7e9", "1700000000", 1700000000},
      {"1700000000.5", "1700000000.5", std::nullopt},
      {"9007199254740993", "9007199254740992", 9007199254740992},
      {"1e21", "1e+21", std::nullopt},
      {"\"42\"", "42", 42},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sent);
    RawAnswer created =
        raw("POST", "/api/collections/deposits/records", token,
            std::string(R"({"pda":")") + kOtherPda + R"(","last_posted_unix":)" + c.sent + "}");
    ASSERT_EQ(created.status, 200) << created.body;
    EXPECT_THAT(created.body, HasSubstr("\"last_posted_unix\":" + c.stored + ","));
    auto record = run(pocketbase.get_existing_post_record(kOtherPda));
    ASSERT_TRUE(record && *record);
    EXPECT_EQ((*record)->last_posted_unix, c.time);
    // Free the PDA for the next case: a record is never deleted, so move it aside.
    ASSERT_EQ(raw("PATCH", "/api/collections/deposits/records/" + (*record)->id, token,
                  R"({"pda":"moved-)" + (*record)->id + R"("})")
                  .status,
              200);
  }
}

TEST_F(StandInTest, AMissingIndexIsPatchedInWithoutLosingRecords) {
  const std::string token = "Bearer " + raw_token();
  ASSERT_EQ(
      raw("POST", "/api/collections", token,
          R"({"name":"deposits","fields":[{"name":"pda","type":"text"},{"name":"last_posted_unix","type":"number"}]})")
          .status,
      200);
  ASSERT_EQ(raw("POST", "/api/collections/deposits/records", token,
                std::string(R"({"pda":")") + kPda + R"(","last_posted_unix":5})")
                .status,
            200);
  PocketbaseClient pocketbase = login();
  ASSERT_TRUE(run(pocketbase.ensure_pocketbase_collection()));
  ASSERT_TRUE(run(pocketbase.ensure_pocketbase_collection()));
  EXPECT_THAT(stand_in_->requests(),
              ElementsAre(PocketbaseRequest{"POST", kSuperuserLoginPath},
                          PocketbaseRequest{"POST", "/api/collections"},
                          PocketbaseRequest{"POST", "/api/collections/deposits/records"},
                          PocketbaseRequest{"POST", kSuperuserLoginPath},
                          PocketbaseRequest{"GET", "/api/collections/deposits"},
                          PocketbaseRequest{"PATCH", "/api/collections/deposits"},
                          PocketbaseRequest{"GET", "/api/collections/deposits"}));
  auto record = run(pocketbase.get_existing_post_record(kPda));
  ASSERT_TRUE(record && *record);
  EXPECT_EQ((*record)->last_posted_unix, 5);
  auto duplicate = run(pocketbase.upsert_post_record(kPda, std::nullopt, 6));
  ASSERT_FALSE(duplicate);
  EXPECT_THAT(duplicate.error().message, HasSubstr("validation_not_unique"));
}

TEST_F(StandInTest, ASecondColumnAddedBesideExistingRowsBreaksTheUniqueIndex) {
  const std::string token = "Bearer " + raw_token();
  ASSERT_EQ(raw("POST", "/api/collections", token,
                R"({"name":"deposits","fields":[{"name":"note","type":"text"}]})")
                .status,
            200);
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(raw("POST", "/api/collections/deposits/records", token, R"({"note":"n"})").status,
              200);
  }
  PocketbaseClient pocketbase = login();
  auto result = run(pocketbase.ensure_pocketbase_collection());
  ASSERT_FALSE(result);
  EXPECT_THAT(result.error().message,
              MatchesRegex("PocketBase patch collection failed status=400 Bad Request body=.*"
                           "Failed to create index idx_deposits_pda_unique - UNIQUE constraint "
                           "failed: deposits.pda.*"));
}

TEST_F(StandInTest, StateSurvivesARestartOnTheSameFile) {
  const std::filesystem::path file = std::filesystem::temp_directory_path() /
                                     ("pocketbase-standin-" + std::to_string(::getpid()) + ".db");
  std::filesystem::remove(file);
  PocketbaseOptions on_disk = options();
  on_disk.database = file.string();
  for (int run_number = 0; run_number < 2; ++run_number) {
    start(on_disk);
    PocketbaseClient pocketbase = login();
    ASSERT_TRUE(run(pocketbase.ensure_pocketbase_collection()));
    if (run_number == 0) {
      ASSERT_TRUE(run(pocketbase.upsert_post_record(kPda, std::nullopt, 9)));
    } else {
      auto record = run(pocketbase.get_existing_post_record(kPda));
      ASSERT_TRUE(record && *record);
      EXPECT_EQ((*record)->last_posted_unix, 9);
      EXPECT_THAT(stand_in_->requests(),
                  ElementsAre(PocketbaseRequest{"POST", kSuperuserLoginPath},
                              PocketbaseRequest{"GET", "/api/collections/deposits"},
                              PocketbaseRequest{"GET", "/api/collections/deposits/records"}));
    }
  }
  stop();
  std::filesystem::remove(file);
}

TEST_F(StandInTest, ConcurrentWritersGetDistinctRecordsAndOneWinsEachPda) {
  const std::string token = "Bearer " + raw_token();
  PocketbaseClient pocketbase = login();
  ASSERT_TRUE(run(pocketbase.ensure_pocketbase_collection()));
  constexpr int kThreads = 6;
  constexpr int kEach = 10;
  std::vector<std::vector<int>> statuses(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        statuses[t].push_back(raw("POST", "/api/collections/deposits/records", token,
                                  R"({"pda":"own-)" + std::to_string(t) + "-" + std::to_string(i) +
                                      R"(","last_posted_unix":1})")
                                  .status);
      }
      statuses[t].push_back(raw("POST", "/api/collections/deposits/records", token,
                                R"({"pda":"shared","last_posted_unix":1})")
                                .status);
    });
  }
  for (auto& thread : threads)
    thread.join();
  int shared_created = 0;
  for (const auto& own : statuses) {
    ASSERT_EQ(own.size(), kEach + 1u);
    for (int i = 0; i < kEach; ++i)
      EXPECT_EQ(own[i], 200);
    shared_created += own.back() == 200 ? 1 : 0;
  }
  EXPECT_EQ(shared_created, 1);
  RawAnswer all = raw("GET", "/api/collections/deposits/records?perPage=1000", token);
  EXPECT_EQ(boost::json::parse(all.body).at("totalItems"),
            boost::json::value(kThreads * kEach + 1));
}

}  // namespace
}  // namespace quillon::pocketbase::test
