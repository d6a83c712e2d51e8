/*
 * Checks the JSON written for program-accounts queries and their filters. Configurations are
 * serialized to text and compared as a whole, so member order, nulls and omissions all count. The
 * last test covers the filters on their own, through the same conversion that the configuration
 * applies to each list entry.
 */
#include "rpc_client_api/config.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

namespace rpc_client_api {
namespace {

// Comparing text rather than JSON values matters because equality of Boost.JSON objects ignores
// member order.
std::string text_of(const RpcProgramAccountsConfig& config) {
  return boost::json::serialize(to_json(config));
}

// Two filters at offsets 0 and 236 also show that the list keeps its order. The options not set
// here must appear as null in their own places, between the ones that are set.
TEST(ProgramAccountsConfigTest, WritesTheDepositQueryInWireOrder) {
  RpcProgramAccountsConfig config{
      .filters = std::vector{AccountFilter::memcmp(0, MemcmpBytes::from_bytes({0})),
                             AccountFilter::memcmp(236, MemcmpBytes::from_bytes({0}))},
      .account_config = {.encoding = sdk::UiAccountEncoding::kBase64,
                         .commitment = CommitmentConfig{CommitmentLevel::kProcessed}}};
  EXPECT_EQ(text_of(config),
            R"({"filters":[{"memcmp":{"offset":0,"encoding":"bytes","bytes":[0]}},)"
            R"({"memcmp":{"offset":236,"encoding":"bytes","bytes":[0]}}],"encoding":"base64",)"
            R"("dataSlice":null,"commitment":"processed","minContextSlot":null,)"
            R"("withContext":null,"sortResults":null})");
}

// The commitment is missing from both outputs while the other unset options show as null. The
// second case sets an empty filter list, which must give [] and not null.
TEST(ProgramAccountsConfigTest, LeavesOutOnlyAnUnsetCommitment) {
  EXPECT_EQ(text_of({}),
            R"({"filters":null,"encoding":null,"dataSlice":null,"minContextSlot":null,)"
            R"("withContext":null,"sortResults":null})");
  EXPECT_EQ(text_of({.filters = std::vector<AccountFilter>{}}),
            R"({"filters":[],"encoding":null,"dataSlice":null,"minContextSlot":null,)"
            R"("withContext":null,"sortResults":null})");
}

// The slot is the largest 64-bit value, which must be written in full as an unsigned number. A
// default commitment is still a set one and gives "finalized", and a false `sort_results` must not
// be mistaken for an unset option.
TEST(ProgramAccountsConfigTest, WritesEverySetMember) {
  RpcProgramAccountsConfig config{
      .filters = std::vector{AccountFilter::data_size(300)},
      .account_config = {.encoding = sdk::UiAccountEncoding::kBase64Zstd,
                         .data_slice = UiDataSliceConfig{.offset = 8, .length = 32},
                         .commitment = CommitmentConfig{},
                         .min_context_slot = 18446744073709551615ull},
      .with_context = true,
      .sort_results = false};
  EXPECT_EQ(text_of(config),
            R"({"filters":[{"dataSize":300}],"encoding":"base64+zstd",)"
            R"("dataSlice":{"offset":8,"length":32},"commitment":"finalized",)"
            R"("minContextSlot":18446744073709551615,"withContext":true,"sortResults":false})");
}

// Includes the edges of each form: size 0, an empty byte list, and byte values up to 255, which
// must not turn negative. The token account state filter is a JSON string, so its expected text
// includes the quotes.
TEST(AccountFilterTest, WritesEachKindAndByteForm) {
  struct Case {
    AccountFilter filter;
    const char* expected;
  };
  const Case cases[] = {
      {AccountFilter::data_size(0), R"({"dataSize":0})"},
      {AccountFilter::memcmp(4, MemcmpBytes::from_base58("3Mc6vR")),
       R"({"memcmp":{"offset":4,"encoding":"base58","bytes":"3Mc6vR"}})"},
      // Texts are passed on unchecked; the node judges them.
      {AccountFilter::memcmp(4, MemcmpBytes::from_base64("not base64!")),
       R"({"memcmp":{"offset":4,"encoding":"base64","bytes":"not base64!"}})"},
      {AccountFilter::memcmp(1, MemcmpBytes::from_bytes({0, 127, 255})),
       R"({"memcmp":{"offset":1,"encoding":"bytes","bytes":[0,127,255]}})"},
      {AccountFilter::memcmp(1, MemcmpBytes::from_bytes({})),
       R"({"memcmp":{"offset":1,"encoding":"bytes","bytes":[]}})"},
      {AccountFilter{AccountFilter::TokenAccountState{}}, R"("tokenAccountState")"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(boost::json::serialize(to_json(c.filter)), c.expected);
}

}  // namespace
}  // namespace rpc_client_api
