#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pocketbase_fixture.hpp"
#include "quillon/pocketbase/records.hpp"

namespace quillon::pocketbase::test {
namespace {

using test_support::Reply;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

std::string records_path() {
  return std::string("/api/collections/") + kCollection + "/records";
}

std::string lookup_target() {
  return records_path() + "?filter=pda%3D%27" + kPda + "%27&perPage=1";
}

std::string write_body(std::int64_t time) {
  return std::string(R"({"pda":")") + kPda + R"(","last_posted_unix":)" + std::to_string(time) +
         "}";
}

using RecordsTest = PocketbaseTest;

TEST_F(RecordsTest, LookupReadsTheFirstItemAndItsTimeOnlyWhenWrittenAsAnInteger) {
  struct Case {
    std::string answer;
    std::optional<PostRecord> expected;
  };
  const auto item = [](const std::string& time_member) {
    return R"({"items":[{"collectionName":"x","id":"k3j9x0a1b2c3d4e")" + time_member +
           R"(,"pda":"p"}],"page":1})";
  };
  const auto found = [](std::optional<std::int64_t> time) {
    return std::optional<PostRecord>(PostRecord{"k3j9x0a1b2c3d4e", time});
  };
  const Case cases[] = {
      {R"({"items":[],"page":1,"perPage":1,"totalItems":0,"totalPages":0})", std::nullopt},
      {R"({"page":1})", std::nullopt},
      {R"({"items":{"id":"x"}})", std::nullopt},
      {"[]", std::nullopt},
      {item(R"(,"last_posted_unix":1700000000)"), found(1700000000)},
      {item(R"(,"last_posted_unix":-5)"), found(-5)},
      {item(R"(,"last_posted_unix":-0)"), found(0)},
      {item(R"(,"last_posted_unix":9223372036854775807)"), found(9223372036854775807)},
      {item(R"(,"last_posted_unix":-9223372036854775808)"),
       found(std::numeric_limits<std::int64_t>::min())},
      {item(""), found(std::nullopt)},
      {item(R"(,"last_posted_unix":null)"), found(std::nullopt)},
      {item(R"(,"last_posted_unix":1700000000.5)"), found(std::nullopt)},
      {item(R"(,"last_posted_unix":1700000000.0)"), found(std::nullopt)},
      {item(R"(,"last_posted_unix":1.7e9)"), found(std::nullopt)},
      {item(R"(,"last_posted_unix":1E3)"), found(std::nullopt)},
      {item(R"(,"last_posted_unix":"1700000000")"), found(std::nullopt)},
      {item(R"(,"last_posted_unix":9223372036854775808)"), found(std::nullopt)},
      {item(R"(,"last_posted_unix":-9223372036854775809)"), found(std::nullopt)},
      {item(R"(,"last_posted_unix":true)"), found(std::nullopt)},
      {R"({"items":[{"id":"first000000000","last_posted_unix":1},{"id":"second00000000","last_posted_unix":2}]})",
       PostRecord{"first000000000", 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    test_support::FakeServer server;
    server.enqueue(Reply::json(200, c.answer));
    auto pocketbase = this->pocketbase(server, "tok");
    auto record = run(get_existing_post_record(pocketbase, kPda));
    ASSERT_TRUE(record) << record.error().message;
    EXPECT_EQ(*record, c.expected);
    EXPECT_THAT(received(server), ElementsAre(authorized("GET", lookup_target(), "tok")));
  }
}

TEST_F(RecordsTest, LookupFailuresNameThePda) {
  struct Case {
    Reply reply;
    Error expected;
  };
  const std::string pda = kPda;
  const Case cases[] = {
      {Reply::json(200, R"({"items":[{"last_posted_unix":1}]})"),
       Error{"PocketBase record missing id for pda=" + pda, {}, ErrorCode::kMalformed}},
      {Reply::json(200, R"({"items":[{"id":17}]})"),
       Error{"PocketBase record missing id for pda=" + pda, {}, ErrorCode::kMalformed}},
      {Reply::json(200, R"({"items":["k3j9x0a1b2c3d4e"]})"),
       Error{"PocketBase record missing id for pda=" + pda, {}, ErrorCode::kMalformed}},
      {Reply::json(500, R"({"message":"boom"})"),
       Error{"PocketBase lookup failed for pda=" + pda +
                 R"( status=500 Internal Server Error body={"message":"boom"})",
             {},
             ErrorCode::kUnavailable}},
      {Reply::json(404, R"({"data":{},"message":"Missing collection context.","status":404})"),
       Error{
           "PocketBase lookup failed for pda=" + pda +
               R"( status=404 Not Found body={"data":{},"message":"Missing collection context.","status":404})",
           {},
           ErrorCode::kNotFound}},
      {Reply::text(200, "items"), Error{"failed to parse PocketBase lookup response for pda=" + pda,
                                        {"syntax error"},
                                        ErrorCode::kMalformed}},
      {Reply{.status = 200, .body = R"({"items":[]})", .close_after_body_bytes = 5},
       Error{
           "failed to parse PocketBase lookup response for pda=" + pda, {}, ErrorCode::kMalformed}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected.message);
    test_support::FakeServer server;
    server.enqueue(c.reply);
    auto pocketbase = this->pocketbase(server, "tok");
    auto record = run(get_existing_post_record(pocketbase, kPda));
    ASSERT_FALSE(record);
    EXPECT_EQ(record.error().message, c.expected.message);
    EXPECT_EQ(record.error().code, c.expected.code);
    if (!c.expected.causes.empty()) EXPECT_EQ(record.error().causes, c.expected.causes);
  }
}

TEST_F(RecordsTest, UpsertCreatesWithoutIdAndUpdatesThatRecordWithOne) {
  struct Case {
    std::string name;
    std::optional<std::string> record_id;
    std::int64_t time;
    Reply reply;
    Sent request;
  };
  const Case cases[] = {
      {"create answered 200", std::nullopt, 1700000000, Reply::json(200, "{}"),
       authorized("POST", records_path(), "tok", write_body(1700000000))},
      {"create answered 201", std::nullopt, 1700000000, Reply::json(201, "{}"),
       authorized("POST", records_path(), "tok", write_body(1700000000))},
      {"update answered 200", "k3j9x0a1b2c3d4e", 1700000300, Reply::json(200, "{}"),
       authorized("PATCH", records_path() + "/k3j9x0a1b2c3d4e", "tok", write_body(1700000300))},
      {"update answered 204", "k3j9x0a1b2c3d4e", 1700000300, Reply::text(204, ""),
       authorized("PATCH", records_path() + "/k3j9x0a1b2c3d4e", "tok", write_body(1700000300))},
      {"record id is one path segment", "a b/c?d", 1, Reply::json(200, "{}"),
       authorized("PATCH", records_path() + "/a%20b%2Fc%3Fd", "tok", write_body(1))},
      {"negative time", std::nullopt, -42, Reply::json(200, "{}"),
       authorized("POST", records_path(), "tok", write_body(-42))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::FakeServer server;
    server.enqueue(c.reply);
    auto pocketbase = this->pocketbase(server, "tok");
    auto written = run(upsert_post_record(pocketbase, kPda, c.record_id, c.time));
    EXPECT_TRUE(written) << written.error().message;
    EXPECT_THAT(received(server), ElementsAre(c.request));
  }
  EXPECT_THAT(warnings(), IsEmpty());
}

TEST_F(RecordsTest, ARefusedWriteReportsStatusAndBody) {
  const std::string duplicate =
      R"({"data":{"pda":{"code":"validation_not_unique","message":"Value must be unique."}},"message":"Failed to create record.","status":400})";
  server_.enqueue(Reply::json(400, duplicate));
  auto pocketbase = this->pocketbase("tok");
  auto written = run(upsert_post_record(pocketbase, kPda, std::nullopt, 7));
  EXPECT_EQ(written, std::unexpected(Error{std::string("PocketBase upsert failed for pda=") + kPda +
                                               " status=400 Bad Request body=" + duplicate,
                                           {},
                                           ErrorCode::kConflict}));
}

// What a refused write means for the caller is read once, from the status and the body.
TEST_F(RecordsTest, ARefusedWriteIsCodedByItsStatusAndBody) {
  struct Case {
    std::string name;
    std::vector<Reply> replies;
    ErrorCode expected;
  };
  const auto invalid = [](const std::string& field, const std::string& code) {
    return Reply::json(400,
                       R"({"data":{")" + field + R"(":{"code":")" + code +
                           R"(","message":"Invalid value."}},"message":"Failed.","status":400})");
  };
  const Case cases[] = {
      {"the unique index on pda", {invalid("pda", "validation_not_unique")}, ErrorCode::kConflict},
      {"another field not unique",
       {invalid("other", "validation_not_unique")},
       ErrorCode::kRejected},
      {"pda refused for another reason",
       {invalid("pda", "validation_required")},
       ErrorCode::kRejected},
      {"400 whose body is not JSON",
       {Reply::text(400, "validation_not_unique")},
       ErrorCode::kRejected},
      {"409", {Reply::json(409, "{}")}, ErrorCode::kRejected},
      {"the record is gone", {Reply::json(404, "{}")}, ErrorCode::kNotFound},
      {"a server error", {Reply::json(503, "{}")}, ErrorCode::kUnavailable},
      {"too many requests", {Reply::json(429, "{}")}, ErrorCode::kUnavailable},
      {"refused after the renewal",
       {Reply::json(403, "{}"), Reply::json(200, token_body("new")), Reply::json(403, "{}")},
       ErrorCode::kUnauthorized},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::FakeServer server;
    for (const Reply& reply : c.replies)
      server.enqueue(reply);
    auto pocketbase = this->pocketbase(server, "tok");
    auto written = run(upsert_post_record(pocketbase, kPda, "k3j9x0a1b2c3d4e", 7));
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().code, c.expected);
  }
}

TEST_F(RecordsTest, AWriteWithoutAnswerUsesTheUpsertContexts) {
  for (const Reply& reply :
       {kDrop, Reply::json(401, "{}"), Reply::json(200, token_body("new")), kDrop, kDrop}) {
    server_.enqueue(reply);
  }
  auto pocketbase = this->pocketbase("tok");
  const std::string pda = kPda;
  for (const std::string& expected :
       {"failed PocketBase upsert for pda=" + pda,
        "failed PocketBase upsert for pda=" + pda + " after token refresh"}) {
    auto written = run(upsert_post_record(pocketbase, kPda, "id", 7));
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message, expected);
    EXPECT_EQ(written.error().code, ErrorCode::kUnavailable);
    EXPECT_EQ(written.error().causes.size(), 1u);
  }
}

// A write the HTTP client refuses before sending (its URL past what libcurl takes) is refused
// again as it is: rejected, not unavailable.
TEST_F(RecordsTest, AWriteRefusedBeforeSendingIsRejected) {
  auto pocketbase = this->pocketbase("tok");
  auto written = run(upsert_post_record(pocketbase, kPda, std::string(10 << 20, 'x'), 7));
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message, std::string("failed PocketBase upsert for pda=") + kPda);
  EXPECT_EQ(written.error().code, ErrorCode::kRejected);
  EXPECT_THAT(sent(), IsEmpty());
}

}  // namespace
}  // namespace quillon::pocketbase::test
