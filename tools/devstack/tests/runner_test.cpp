// The runner stand-in honours the Idempotency-Key: one sweep per key, the first answer replayed,
// 409 while the first post is in hand, 422 for a key reused with another body.

#include "devstack/runner.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <future>

namespace devstack {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Optional;

constexpr const char* kBodyA = R"({"deposit_request_pda":"KeyedPdaA1111"})";
constexpr const char* kBodyB = R"({"deposit_request_pda":"KeyedPdaB2222"})";
constexpr const char* kKey = "\"5b1f0c9e-2d4a-4c7e-9a61-3f2b8d0e7a14\"";

class RunnerKeys : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(runner_.start()); }

  httplib::Result post(const char* body, const char* key) {
    httplib::Client client(runner_.url());
    httplib::Headers headers;
    if (key != nullptr) headers.emplace("Idempotency-Key", key);
    return client.Post("/sweep-deposit", headers, body, "application/json");
  }

  std::vector<RunnerHandling> handlings() const {
    std::vector<RunnerHandling> all;
    for (const RunnerPost& post : runner_.posts())
      all.push_back(post.handling);
    return all;
  }

  RunnerStandIn runner_;
};

TEST_F(RunnerKeys, ARepeatedKeyGetsTheFirstAnswerBackAndIsNoNewSweep) {
  auto first = post(kBodyA, kKey);
  ASSERT_TRUE(first);
  runner_.script({.status = 503, .body = R"({"error":"busy"})"});  // not asked again
  auto repeat = post(kBodyA, kKey);
  ASSERT_TRUE(repeat);
  EXPECT_EQ(repeat->status, 200);
  EXPECT_EQ(repeat->body, first->body);
  EXPECT_EQ(repeat->get_header_value("Content-Type"), "application/json");

  auto reused = post(kBodyB, kKey);
  ASSERT_TRUE(reused);
  EXPECT_EQ(reused->status, 422);
  EXPECT_EQ(reused->get_header_value("Content-Type"), "application/problem+json");
  EXPECT_THAT(reused->body, HasSubstr("Idempotency-Key is already used"));

  // Without a key every post is a sweep, as before keys.
  ASSERT_TRUE(post(kBodyB, nullptr));
  ASSERT_TRUE(post(kBodyB, nullptr));

  auto unreadable = post(kBodyA, "5b1f0c9e-2d4a-4c7e-9a61-3f2b8d0e7a14");  // no quotes
  ASSERT_TRUE(unreadable);
  EXPECT_EQ(unreadable->status, 400);

  EXPECT_THAT(handlings(), ElementsAre(RunnerHandling::kExecuted, RunnerHandling::kReplayed,
                                       RunnerHandling::kKeyReused, RunnerHandling::kExecuted,
                                       RunnerHandling::kExecuted, RunnerHandling::kKeyUnreadable));
  const auto posts = runner_.posts();
  EXPECT_THAT(posts[0].key, Optional(std::string("5b1f0c9e-2d4a-4c7e-9a61-3f2b8d0e7a14")));
  EXPECT_EQ(posts[3].key, std::nullopt);
  EXPECT_EQ(posts[0].pda, "KeyedPdaA1111");
}

TEST_F(RunnerKeys, ARepeatWhileTheFirstIsInHandGets409) {
  runner_.script({.delay = std::chrono::milliseconds(500)});
  auto first = std::async(std::launch::async, [&] { return post(kBodyA, kKey); });
  while (runner_.posts().empty())
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  auto repeat = post(kBodyA, kKey);
  ASSERT_TRUE(repeat);
  EXPECT_EQ(repeat->status, 409);
  EXPECT_THAT(repeat->body, HasSubstr("outstanding"));
  auto answered = first.get();
  ASSERT_TRUE(answered);
  EXPECT_EQ(answered->status, 200);
  // Once answered, the key replays.
  auto later = post(kBodyA, kKey);
  ASSERT_TRUE(later);
  EXPECT_EQ(later->status, 200);
  EXPECT_THAT(handlings(), ElementsAre(RunnerHandling::kExecuted, RunnerHandling::kStillInHand,
                                       RunnerHandling::kReplayed));
}

TEST(StructuredString, ReadsAQuotedStringWithItsEscapes) {
  struct Case {
    const char* value;
    std::optional<std::string> key;
  };
  const Case cases[] = {
      {R"("abc-123")", "abc-123"},  {R"("")", ""},
      {R"("a\"b\\c")", R"(a"b\c)"}, {"abc", std::nullopt},
      {R"("abc)", std::nullopt},    {R"(")", std::nullopt},
      {R"("a\nb")", std::nullopt},  {R"("a"b")", std::nullopt},
      {"\"a\tb\"", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(structured_string(c.value), c.key) << c.value;
}

}  // namespace
}  // namespace devstack
