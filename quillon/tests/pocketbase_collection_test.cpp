#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <string>
#include <vector>

#include "pocketbase_fixture.hpp"
#include "quillon/pocketbase/collection.hpp"

namespace quillon::pocketbase::test {
namespace {

using test_support::Reply;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

constexpr const char* kPdaField =
    R"({"name":"pda","type":"text","required":true,"presentable":false,"unique":true})";
constexpr const char* kTimeField =
    R"({"name":"last_posted_unix","type":"number","required":true,"presentable":false})";
constexpr const char* kIndex =
    "\"CREATE UNIQUE INDEX `idx_deposit_state_main_pda_unique` ON `deposit-state.main` (`pda`)\"";
// Fields as a v0.23+ server answers them, with every member the service must send back as is.
constexpr const char* kServerPda =
    R"({"autogeneratePattern":"","help":"","hidden":false,"id":"text2425638447","max":0,"min":0,"name":"pda","pattern":"","presentable":false,"primaryKey":false,"required":true,"system":false,"type":"text"})";
constexpr const char* kServerTime =
    R"({"help":"","hidden":false,"id":"number279595748","max":null,"min":null,"name":"last_posted_unix","onlyInt":false,"presentable":false,"required":true,"system":false,"type":"number"})";
constexpr const char* kServerId =
    R"({"autogeneratePattern":"[a-z0-9]{15}","hidden":false,"id":"text3208210256","max":15,"min":15,"name":"id","pattern":"^[a-z0-9]+$","presentable":false,"primaryKey":true,"required":true,"system":true,"type":"text"})";

std::string collection_path() {
  return std::string("/api/collections/") + kCollection;
}

std::string answer(const std::string& fields, const std::string& indexes) {
  return R"({"id":"pbc_1","name":"deposit-state.main","type":"base","fields":)" + fields +
         R"(,"indexes":)" + indexes + R"(,"system":false})";
}

std::string patch_body(const std::string& fields, const std::string& indexes) {
  return std::string(R"({"name":"deposit-state.main","fields":)") + fields + R"(,"indexes":)" +
         indexes + "}";
}

std::string create_body() {
  return std::string(R"({"name":"deposit-state.main","type":"base","fields":[)") + kPdaField + "," +
         kTimeField + R"(],"indexes":[)" + kIndex + "]}";
}

TEST(SanitizeIndexName, MapsEachCharacterToOne) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const Case cases[] = {
      {"idx_deposit-state.main_pda_unique", "idx_deposit_state_main_pda_unique"},
      {"AZaz09", "AZaz09"},
      {"a b\tc", "a_b_c"},
      {"caf\xC3\xA9", "caf_"},             // two-byte letter
      {"\xE6\x97\xA5\xE6\x9C\xAC", "__"},  // two three-byte letters
      {"x\xF0\x9F\x98\x80y", "x_y"},       // four-byte emoji
      {"\xFF\xFE", "__"},                  // bytes that are never UTF-8
      {"\xC3"
       "A",
       "_A"},  // a lead byte without its continuation
      {"\xE2\x82"
       "A",
       "__A"},                  // a sequence cut short: one per byte
      {"\xC0\xAF", "__"},       // overlong encoding of "/"
      {"\xED\xA0\x80", "___"},  // a UTF-16 surrogate is no scalar value
      {"", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(sanitize_index_name(c.input), c.expected) << c.input;
}

TEST(UniquePdaIndex, NamesTheSanitizedIndexAndTheCollectionAsConfigured) {
  EXPECT_EQ(unique_pda_index("deposit-state.main"),
            "CREATE UNIQUE INDEX `idx_deposit_state_main_pda_unique` ON `deposit-state.main` "
            "(`pda`)");
  EXPECT_EQ(unique_pda_index("deposits_v2"),
            "CREATE UNIQUE INDEX `idx_deposits_v2_pda_unique` ON `deposits_v2` (`pda`)");
}

TEST(EnsureFieldDefinitions, AppendsOnlyWhatNoEntryIsNamed) {
  struct Case {
    std::string name;
    std::string fields;
    std::string expected;
    bool appended;
  };
  const std::string pda = kPdaField;
  const std::string time = kTimeField;
  const Case cases[] = {
      {"empty", "[]", "[" + pda + "," + time + "]", true},
      {"only pda", "[" + pda + "]", "[" + pda + "," + time + "]", true},
      {"only the time", "[" + time + "]", "[" + time + "," + pda + "]", true},
      {"both, whatever their type",
       R"([{"name":"last_posted_unix","type":"text"},{"name":"pda","type":"number"}])",
       R"([{"name":"last_posted_unix","type":"text"},{"name":"pda","type":"number"}])", false},
      {"names compare exactly", R"([{"name":"PDA"},{"name":" last_posted_unix"}])",
       R"([{"name":"PDA"},{"name":" last_posted_unix"},)" + pda + "," + time + "]", true},
      {"entries that are not named objects stay", R"([7,"pda",{"name":5},null])",
       R"([7,"pda",{"name":5},null,)" + pda + "," + time + "]", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [fields, appended] = ensure_field_definitions(boost::json::parse(c.fields).as_array());
    EXPECT_EQ(boost::json::serialize(fields), c.expected);
    EXPECT_EQ(appended, c.appended);
  }
}

class BootstrapTest : public PocketbaseTest {
 protected:
  // Runs the bootstrap against `server`, which gives `replies` in turn.
  auto bootstrap(test_support::FakeServer& server, const std::vector<Reply>& replies) {
    for (const Reply& reply : replies)
      server.enqueue(reply);
    auto pocketbase = this->pocketbase(server, "tok");
    return run(pocketbase.ensure_pocketbase_collection());
  }
};

TEST_F(BootstrapTest, AMissingCollectionIsCreatedWithExactlyOnePost) {
  server_.enqueue(Reply::json(404, R"({"data":{},"message":"Not found.","status":404})"));
  server_.enqueue(Reply::json(200, "{}"));
  auto pocketbase = this->pocketbase("tok");
  auto result = run(pocketbase.ensure_pocketbase_collection());
  EXPECT_TRUE(result) << result.error().message;
  EXPECT_THAT(sent(), ElementsAre(authorized("GET", collection_path(), "tok"),
                                  authorized("POST", "/api/collections", "tok", create_body())));
  EXPECT_THAT(warnings(), IsEmpty());
  EXPECT_THAT(infos(), IsEmpty());
}

// Instances started together over a store without the collection: the ones whose create is
// refused because the name is taken read the collection again, once, and go on with it.
TEST_F(BootstrapTest, ACreateRefusedAsATakenNameLooksAgainOnce) {
  const std::string pda = kServerPda;
  const std::string time = kServerTime;
  const std::string index = kIndex;
  const Reply missing = Reply::json(404, R"({"data":{},"message":"Not found.","status":404})");
  const Reply taken = Reply::json(
      400, R"({"data":{"name":{"code":"validation_collection_name_exists","message":"Collection )"
           R"(name must be unique (case insensitive)."}},"message":"Failed to create )"
           R"(collection.","status":400})");
  const Reply complete = Reply::json(200, answer("[" + pda + "," + time + "]", "[" + index + "]"));
  const Reply without_index = Reply::json(200, answer("[" + pda + "," + time + "]", "[]"));
  const auto get = authorized("GET", collection_path(), "tok");
  const auto post = authorized("POST", "/api/collections", "tok", create_body());
  const auto patch = authorized("PATCH", collection_path(), "tok",
                                patch_body("[" + pda + "," + time + "]", "[" + index + "]"));
  struct Case {
    std::string name;
    std::vector<Reply> replies;
    bool succeeds;
    std::vector<Sent> sent;
  };
  const Case cases[] = {
      {"found complete", {missing, taken, complete}, true, {get, post, get}},
      {"found lacking the index",
       {missing, taken, without_index, Reply::json(200, "{}")},
       true,
       {get, post, get, patch}},
      {"still missing: one more try, then the refusal",
       {missing, taken, missing, taken},
       false,
       {get, post, get, post}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::FakeServer server;
    auto result = bootstrap(server, c.replies);
    EXPECT_EQ(result.has_value(), c.succeeds);
    if (!c.succeeds) {
      EXPECT_THAT(result.error().message,
                  HasSubstr("PocketBase create collection failed status=400 Bad Request"));
    }
    EXPECT_THAT(received(server), ElementsAreArray(c.sent));
  }
}

TEST_F(BootstrapTest, ACompleteCollectionIsLeftAlone) {
  const std::string complete =
      answer(std::string("[") + kServerId + "," + kServerPda + "," + kServerTime + "]",
             std::string("[") + kIndex + "]");
  const std::string written_elsewhere = answer(
      std::string("[") + kServerPda + "," + kServerTime + "]",
      R"sql(["CREATE INDEX `idx_time` ON `x` (`last_posted_unix`)","CREATE UNIQUE INDEX `by_pda` ON `x` (`pda`) WHERE pda != ''"])sql");
  for (const std::string& body : {complete, written_elsewhere}) {
    test_support::FakeServer server;
    server.enqueue(Reply::json(200, body));
    auto pocketbase = this->pocketbase(server, "tok");
    auto result = run(pocketbase.ensure_pocketbase_collection());
    EXPECT_TRUE(result);
    EXPECT_THAT(received(server), ElementsAre(authorized("GET", collection_path(), "tok")));
  }
}

// A dry run's check reads the collection as the bootstrap does and writes nothing.
TEST_F(BootstrapTest, TheCheckSaysWhatTheBootstrapWouldChangeAndSendsOnlyTheRead) {
  const std::string pda = kServerPda;
  const std::string time = kServerTime;
  const std::string index = kIndex;
  const std::pair<Reply, CollectionChange> cases[] = {
      {Reply::json(404, R"({"message":"Not found."})"), CollectionChange::kCreate},
      {Reply::json(200, answer("[" + pda + "]", "[" + index + "]")), CollectionChange::kUpdate},
      {Reply::json(200, answer("[" + pda + "," + time + "]", "[]")), CollectionChange::kUpdate},
      {Reply::json(200, answer("[" + pda + "," + time + "]", "[" + index + "]")),
       CollectionChange::kNone},
  };
  for (const auto& [reply, change] : cases) {
    test_support::FakeServer server;
    server.enqueue(reply);
    auto pocketbase = this->pocketbase(server, "tok");
    EXPECT_EQ(run(pocketbase.check_pocketbase_collection()), change);
    EXPECT_THAT(received(server), ElementsAre(authorized("GET", collection_path(), "tok")));
  }
}

TEST_F(BootstrapTest, WhatIsMissingIsPatchedInAndEverythingElseSentBackUnchanged) {
  struct Case {
    std::string name;
    std::string fields;   // as read; empty: no "fields" member at all
    std::string indexes;  // as read
    std::string sent_fields;
    std::string sent_indexes;
  };
  const std::string pda = kServerPda;
  const std::string time = kServerTime;
  const std::string index = kIndex;
  const std::string ours_pda = kPdaField;
  const std::string ours_time = kTimeField;
  const std::string lower = "\"create unique index `idx_x` on `x` (`pda`)\"";
  const std::string two_columns = "\"CREATE UNIQUE INDEX `idx_x` ON `x` (`pda`, `other`)\"";
  const std::string not_unique = "\"CREATE INDEX `idx_x` ON `x` (`pda`)\"";
  const std::string pda_number = R"({"id":"number1","name":"pda","type":"number"})";
  const Case cases[] = {
      {"index written in lower case", "[" + pda + "," + time + "]", "[" + lower + "]",
       "[" + pda + "," + time + "]", "[" + lower + "," + index + "]"},
      {"unique index over two columns", "[" + pda + "," + time + "]", "[" + two_columns + "]",
       "[" + pda + "," + time + "]", "[" + two_columns + "," + index + "]"},
      {"index over pda that is not unique", "[" + pda + "," + time + "]", "[" + not_unique + "]",
       "[" + pda + "," + time + "]", "[" + not_unique + "," + index + "]"},
      {"no fields member", "", "[" + index + "]", "[" + ours_pda + "," + ours_time + "]",
       "[" + index + "]"},
      {"fields not an array", "{}", "[" + index + "]", "[" + ours_pda + "," + ours_time + "]",
       "[" + index + "]"},
      {"pda of type number counts as present", "[" + pda_number + "," + time + "]", "[]",
       "[" + pda_number + "," + time + "]", "[" + index + "]"},
      {"only the time field missing", "[" + pda + "]", "[" + index + "," + not_unique + "]",
       "[" + pda + "," + ours_time + "]", "[" + index + "," + not_unique + "]"},
      {"only the index missing", "[" + pda + "," + time + "]", "[]", "[" + pda + "," + time + "]",
       "[" + index + "]"},
      {"indexes not an array", "[" + pda + "," + time + "]", "\"x\"", "[" + pda + "," + time + "]",
       "[" + index + "]"},
      {"non-string index entries are kept", "[" + pda + "," + time + "]", "[1,null]",
       "[" + pda + "," + time + "]", "[1,null," + index + "]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::FakeServer server;
    const std::string body = c.fields.empty()
                                 ? R"({"name":"deposit-state.main","indexes":)" + c.indexes + "}"
                                 : answer(c.fields, c.indexes);
    server.enqueue(Reply::json(200, body));
    server.enqueue(Reply::json(200, "{}"));
    auto pocketbase = this->pocketbase(server, "tok");
    auto result = run(pocketbase.ensure_pocketbase_collection());
    EXPECT_TRUE(result);
    EXPECT_THAT(received(server),
                ElementsAre(authorized("GET", collection_path(), "tok"),
                            authorized("PATCH", collection_path(), "tok",
                                       patch_body(c.sent_fields, c.sent_indexes))));
  }
}

TEST_F(BootstrapTest, FailuresNameTheStepAndCreateNothingAfterAFailedRead) {
  struct Case {
    std::string name;
    std::vector<Reply> replies;
    Error expected;
    std::size_t requests;
  };
  const std::string incomplete = answer(std::string("[") + kServerPda + "]", "[]");
  const Case cases[] = {
      {"read answers 500",
       {Reply::text(500, "boom")},
       Error{"PocketBase read collection failed status=500 Internal Server Error body=boom", {}},
       1},
      {"a long body is cut",
       {Reply::text(500, std::string(100000, 'b'))},
       Error{"PocketBase read collection failed status=500 Internal Server Error body=" +
                 std::string(2048, 'b') + "\xE2\x80\xA6 (100000 bytes in all)",
             {}},
       1},
      {"a status without reason phrase",
       {Reply::text(599, "odd")},
       Error{"PocketBase read collection failed status=599 <unknown status code> body=odd", {}},
       1},
      {"read answer is not JSON",
       {Reply::text(200, "{")},
       Error{"failed to parse PocketBase collection response",
             {"incomplete JSON"},
             ErrorCode::kMalformed},
       1},
      {"creation refused",
       {Reply::json(404, "{}"),
        Reply::json(400, R"({"data":{},"message":"Failed to create collection.","status":400})")},
       Error{"PocketBase create collection failed status=400 Bad Request "
             R"(body={"data":{},"message":"Failed to create collection.","status":400})",
             {},
             ErrorCode::kRejected},
       2},
      {"update refused",
       {Reply::json(200, incomplete), Reply::text(400, "no")},
       Error{"PocketBase patch collection failed status=400 Bad Request body=no",
             {},
             ErrorCode::kRejected},
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::FakeServer server;
    auto result = bootstrap(server, c.replies);
    EXPECT_EQ(result, std::unexpected(c.expected));
    EXPECT_EQ(server.requests().size(), c.requests);
  }
}

TEST_F(BootstrapTest, RequestsWithoutAnswerUseTheirOwnFailureContext) {
  struct Case {
    std::vector<Reply> replies;
    std::string expected;
  };
  const std::string incomplete = answer(std::string("[") + kServerPda + "]", "[]");
  const Case cases[] = {
      {{kDrop}, "failed to fetch PocketBase collection metadata"},
      {{Reply::json(401, "{}"), Reply::json(200, token_body("new")), kDrop, kDrop},
       "failed to fetch PocketBase collection metadata after token refresh"},
      {{Reply::json(404, "{}"), kDrop, kDrop}, "failed to create PocketBase collection"},
      {{Reply::json(404, "{}"), Reply::json(403, "{}"), Reply::json(200, token_body("new")), kDrop,
        kDrop},
       "failed to create PocketBase collection after token refresh"},
      {{Reply::json(200, incomplete), kDrop, kDrop}, "failed to patch PocketBase collection"},
      {{Reply::json(200, incomplete), Reply::json(401, "{}"), Reply::json(200, token_body("new")),
        kDrop, kDrop},
       "failed to patch PocketBase collection after token refresh"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    test_support::FakeServer server;
    auto result = bootstrap(server, c.replies);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, c.expected);
    EXPECT_EQ(result.error().causes.size(), 1u);
  }
}

TEST_F(BootstrapTest, AReadRejectedWithOldTokenCreatesWithTheRenewedOne) {
  server_.enqueue(Reply::json(401, "{}"));
  server_.enqueue(Reply::json(200, token_body("new")));
  server_.enqueue(Reply::json(404, "{}"));
  server_.enqueue(Reply::json(200, "{}"));
  auto pocketbase = this->pocketbase("old");
  auto result = run(pocketbase.ensure_pocketbase_collection());
  EXPECT_TRUE(result);
  EXPECT_THAT(sent(), ElementsAre(authorized("GET", collection_path(), "old"), superuser_login(),
                                  authorized("GET", collection_path(), "new"),
                                  authorized("POST", "/api/collections", "new", create_body())));
  EXPECT_THAT(warnings(),
              ElementsAre("PocketBase request returned 401 Unauthorized, refreshing auth token "
                          "and retrying once"));
  EXPECT_THAT(infos(), ElementsAre("Refreshed PocketBase auth token"));
}

TEST_F(BootstrapTest, AnImpossibleRenewalIsTheBootstrapError) {
  server_.enqueue(Reply::json(401, "{}"));
  auto pocketbase = this->pocketbase("static", /*credentials=*/false);
  auto result = run(pocketbase.ensure_pocketbase_collection());
  EXPECT_EQ(result, std::unexpected(Error{"PocketBase auth token expired and cannot be refreshed "
                                          "without superuser credentials",
                                          {},
                                          ErrorCode::kUnauthorized}));
}

}  // namespace
}  // namespace quillon::pocketbase::test
