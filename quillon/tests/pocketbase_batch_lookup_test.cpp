// Reading the records of many PDAs at once: how the PDAs are split into filters within
// PocketBase's limits, and the list requests that carry them against a scripted PocketBase; and
// the records posted within the window, read in pages.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "http/url.hpp"
#include "pocketbase_fixture.hpp"
#include "quillon/pocketbase/lookup_filter.hpp"

namespace quillon::pocketbase::test {
namespace {

using test_support::Reply;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;

// `count` distinct PDAs; with `zero_bytes`, shorter texts (leading "1"s).
std::vector<std::string> made_pdas(int count, std::size_t zero_bytes = 0, int first_seed = 100) {
  std::vector<std::string> made;
  for (int i = 0; i < count; ++i)
    made.push_back(test_support::key_text(first_seed + i, zero_bytes));
  return made;
}

std::string any_of(std::span<const std::string> pdas) {
  std::string filter;
  for (const std::string& pda : pdas)
    filter += (filter.empty() ? "pda='" : "||pda='") + pda + "'";
  return filter;
}

// The filters cover the PDAs in order, each within the limits and none able to take the next
// PDA: as few requests as the limits allow.
TEST(LookupFilters, SplitABatchIntoAsFewFiltersAsTheLimitsAllow) {
  std::vector<std::string> mixed = made_pdas(40);
  for (const std::string& pda : made_pdas(120, 20, 300))
    mixed.push_back(pda);
  for (const auto& pdas : {made_pdas(1), made_pdas(150), made_pdas(500), mixed}) {
    SCOPED_TRACE(pdas.size());
    auto filters = lookup_filters(pdas);
    ASSERT_TRUE(filters) << filters.error().message;
    std::vector<std::string> covered;
    for (std::size_t i = 0; i < filters->size(); ++i) {
      const LookupFilter& lookup = (*filters)[i];
      EXPECT_EQ(lookup.filter, any_of(lookup.pdas));
      EXPECT_LE(lookup.filter.size(), kMaxFilterLength);
      EXPECT_LE(lookup.pdas.size(), kMaxFilterExpressions);
      covered.insert(covered.end(), lookup.pdas.begin(), lookup.pdas.end());
      if (i + 1 < filters->size()) {
        EXPECT_GT(lookup.filter.size() + 2 + 6 + (*filters)[i + 1].pdas.front().size(),
                  kMaxFilterLength);
      }
    }
    EXPECT_EQ(covered, pdas);
  }
}

// As measured against the servers: 67 PDAs of 44 characters make 3482, one more would pass
// 3500.
TEST(LookupFilters, SixtySevenFullLengthPdasFitOneFilter) {
  std::vector<std::string> full;
  for (int seed = 1; full.size() < 68; ++seed) {
    if (const std::string pda = test_support::key_text(seed); pda.size() == 44) full.push_back(pda);
  }
  auto filters = lookup_filters(full);
  ASSERT_TRUE(filters);
  ASSERT_THAT(*filters, SizeIs(2));
  EXPECT_EQ((*filters)[0].pdas.size(), 67u);
  EXPECT_EQ((*filters)[0].filter.size(), 3482u);
  EXPECT_EQ((*filters)[1].pdas.size(), 1u);
}

// A text that could close the quotes, or any other text that is not a key's, never reaches a
// filter: the whole batch is refused before a request is made.
TEST(LookupFilters, LetOnlyPlainRecordIdsIntoTheFilterByTime) {
  EXPECT_EQ(posted_since_filter(1799985600, std::nullopt), "last_posted_unix>=1799985600");
  EXPECT_EQ(posted_since_filter(-5, "k3j9x0a1b2c3d4e"),
            "last_posted_unix>=-5&&id>'k3j9x0a1b2c3d4e'");
  EXPECT_EQ(posted_since_filter(0, "Custom_id-7"), "last_posted_unix>=0&&id>'Custom_id-7'");
  for (const std::string bad : {"", "x' || id != '", "a\\", "a b", "caf\xc3\xa9"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(posted_since_filter(0, bad));
  }
}

TEST(LookupFilters, LetOnlyKeyTextIntoAFilter) {
  for (const std::string& bad :
       {std::string("x' || pda != '"), std::string("1111"), std::string(45, 'A'), std::string(""),
        test_support::key_text(1) + "'", std::string("0OIl") + test_support::key_text(1)}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(pda_filter(bad));
    std::vector<std::string> pdas = made_pdas(3);
    pdas.insert(pdas.begin() + 1, bad);
    EXPECT_FALSE(lookup_filters(pdas));
  }
  EXPECT_EQ(pda_filter(kPda), "pda='" + kPda + "'");
}

// An answer that fails a read of many records, and the error it gives.
struct FailedRead {
  Reply reply;
  std::string message;
};

// The answers that fail any list read the same way, each error naming `what` was read; `pda` is
// one of those asked for.
std::vector<FailedRead> failed_list_reads(const std::string& what, const std::string& pda) {
  return {
      {Reply::json(400, R"({"data":{},"message":"Something went wrong.","status":400})"),
       "PocketBase lookup failed for " + what +
           R"( status=400 Bad Request body={"data":{},"message":"Something went wrong.","status":400})"},
      {Reply::text(200, "items"), "failed to parse PocketBase lookup response for " + what},
      {Reply::json(200, R"({"items":[{"id":"k3j9x0a1b2c3d4e","last_posted_unix":1}]})"),
       "PocketBase record missing id or pda in lookup for " + what},
      {Reply::json(200, R"({"items":[{"pda":")" + pda + R"("}]})"),
       "PocketBase record missing id or pda in lookup for " + what},
      {kDrop, "failed PocketBase lookup for " + what},
  };
}

class BatchLookupTest : public PocketbaseTest {
 protected:
  // Each of `failures` in place of the second list request fails the whole `read`, which
  // PocketBase answers `first` to, with its error.
  template <typename Read>
  void expect_second_answer_fails(const Reply& first, const std::vector<FailedRead>& failures,
                                  Read read) {
    for (const FailedRead& c : failures) {
      SCOPED_TRACE(c.message);
      test_support::FakeServer server;
      server.enqueue(first);
      server.enqueue(c.reply);
      server.enqueue(c.reply);  // a lost answer is sent for once more (kDrop)
      auto pocketbase = this->pocketbase(server, "tok");
      auto records = run(read(pocketbase));
      ASSERT_FALSE(records);
      EXPECT_EQ(records.error().message, c.message);
    }
    EXPECT_THAT(warnings(), IsEmpty());
  }

  ImmediateWarnings sink_;
};

std::string list_target(std::span<const std::string> pdas) {
  return std::string("/api/collections/") + kCollection +
         "/records?filter=" + http::form_encode(any_of(pdas)) +
         "&perPage=" + std::to_string(pdas.size()) + "&skipTotal=true";
}

std::string item(const std::string& pda, const std::string& id, const std::string& time) {
  return R"({"collectionName":"x","id":")" + id + R"(","last_posted_unix":)" + time +
         R"(,"pda":")" + pda + R"("})";
}

TEST_F(BatchLookupTest, ReadsEveryPdasRecordWithOneListRequestPerFilter) {
  const std::vector<std::string> pdas = made_pdas(100);
  auto filters = lookup_filters(pdas);
  ASSERT_TRUE(filters);
  ASSERT_THAT(*filters, SizeIs(2));
  // A record of the first filter's PDAs, with a second one for the same PDA that must not win;
  // a record without a whole-number time; and one of the second filter's PDAs.
  server_.enqueue(Reply::json(200, R"({"items":[)" +
                                       item(pdas[3], "first0000000003", "1700000000") + "," +
                                       item(pdas[3], "second000000003", "1700000001") + "," +
                                       item(pdas[5], "first0000000005", "1.5") +
                                       R"(],"page":1,"perPage":67,)"
                                       R"("totalItems":-1,"totalPages":-1})"));
  server_.enqueue(
      Reply::json(200, R"({"items":[)" + item(pdas[90], "first0000000090", "1700000090") + "]}"));
  auto pocketbase = this->pocketbase("tok");

  auto records = run(pocketbase.get_existing_post_records(pdas, sink_));

  ASSERT_TRUE(records) << records.error().message;
  EXPECT_EQ(*records, (PostRecords{{pdas[3], PostRecord{"first0000000003", 1700000000}},
                                   {pdas[5], PostRecord{"first0000000005", std::nullopt}},
                                   {pdas[90], PostRecord{"first0000000090", 1700000090}}}));
  EXPECT_THAT(received(server_),
              ElementsAre(authorized("GET", list_target((*filters)[0].pdas), "tok"),
                          authorized("GET", list_target((*filters)[1].pdas), "tok")));
}

TEST_F(BatchLookupTest, AFailureFailsTheWholeReadAndNamesItsRequest) {
  const std::vector<std::string> pdas = made_pdas(100);
  expect_second_answer_fails(Reply::json(200, R"({"items":[]})"),
                             failed_list_reads("33 PDAs from pda=" + pdas[67], pdas[70]),
                             [&](PocketbasePostStore& pocketbase) {
                               return pocketbase.get_existing_post_records(pdas, sink_);
                             });
}

TEST_F(BatchLookupTest, AnswersWithoutItemsFindNoRecordAndABadPdaSendsNothing) {
  server_.enqueue(Reply::json(200, R"({"page":1})"));
  auto pocketbase = this->pocketbase("tok");
  auto records = run(pocketbase.get_existing_post_records(made_pdas(2), sink_));
  ASSERT_TRUE(records) << records.error().message;
  EXPECT_THAT(*records, IsEmpty());

  std::vector<std::string> pdas = made_pdas(2);
  pdas.push_back("x' || pda != '");
  EXPECT_FALSE(run(pocketbase.get_existing_post_records(pdas, sink_)));
  EXPECT_FALSE(run(get_existing_post_record(pocketbase, "x' || pda != '")));
  EXPECT_THAT(received(server_), SizeIs(1));
}

class RecentRecordsTest : public BatchLookupTest {
 protected:
  static constexpr std::int64_t kSince = 1799985600;

  static std::string page_target(const std::string& filter) {
    return std::string("/api/collections/") + kCollection +
           "/records?filter=" + http::form_encode(filter) + "&sort=id&perPage=1000&skipTotal=true";
  }
  static std::string page(const std::vector<std::string>& items) {
    std::string joined;
    for (const std::string& one : items)
      joined += (joined.empty() ? "" : ",") + one;
    return R"({"items":[)" + joined +
           R"(],"page":1,"perPage":1000,"totalItems":-1,"totalPages":-1})";
  }
};

// Each page asks for the records after the last id of the one before, in id order, until a page
// comes back empty: a short page is not the end, since a server may clamp its pages.
TEST_F(RecentRecordsTest, ReadsPageAfterPageFromTheLastIdUntilAnEmptyOne) {
  const std::vector<std::string> pdas = made_pdas(3);
  server_.enqueue(Reply::json(200, page({item(pdas[0], "a0000000000000a", "1799990000"),
                                         item(pdas[1], "b0000000000000b", "1.5")})));
  server_.enqueue(Reply::json(200, page({item(pdas[2], "c0000000000000c", "1799999999")})));
  server_.enqueue(Reply::json(200, page({})));
  auto pocketbase = this->pocketbase("tok");

  auto records = run(pocketbase.get_recent_post_records(kSince, sink_));

  ASSERT_TRUE(records) << records.error().message;
  EXPECT_EQ(*records, (PostRecords{{pdas[0], PostRecord{"a0000000000000a", 1799990000}},
                                   {pdas[1], PostRecord{"b0000000000000b", std::nullopt}},
                                   {pdas[2], PostRecord{"c0000000000000c", 1799999999}}}));
  const std::string since = "last_posted_unix>=1799985600";
  EXPECT_THAT(received(server_),
              ElementsAre(authorized("GET", page_target(since), "tok"),
                          authorized("GET", page_target(since + "&&id>'b0000000000000b'"), "tok"),
                          authorized("GET", page_target(since + "&&id>'c0000000000000c'"), "tok")));
}

// The first page that cannot be used fails the whole read and names the page.
TEST_F(RecentRecordsTest, APageThatCannotBeUsedFailsTheReadAndNamesIt) {
  const std::string pda = made_pdas(1)[0];
  const std::string second = "records posted since 1799985600 after id=a0000000000000a";
  std::vector<FailedRead> failures = failed_list_reads(second, pda);
  failures.push_back(
      {Reply::json(200, R"({"page":2})"), "PocketBase page without items for " + second});
  failures.push_back(
      {Reply::json(200, page({item("x' || pda != '", "k3j9x0a1b2c3d4e", "1799990000")})),
       "PocketBase record whose pda is not a key in lookup for " + second});
  failures.push_back({Reply::json(200, page({item(pda, "it's", "1799990000")})),
                      "PocketBase record id unfit for a filter in lookup for " + second});
  expect_second_answer_fails(Reply::json(200, page({item(pda, "a0000000000000a", "1799990000")})),
                             failures, [&](PocketbasePostStore& pocketbase) {
                               return pocketbase.get_recent_post_records(kSince, sink_);
                             });
}

}  // namespace
}  // namespace quillon::pocketbase::test
