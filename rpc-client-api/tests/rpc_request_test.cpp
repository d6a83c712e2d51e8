/*
 * Checks the wire names of requests, how custom requests compare, and the JSON-RPC envelope built
 * around a request. The names are held against a separate list written out by hand, so a
 * misspelled or misplaced entry in the method table shows up as a mismatch. The envelope tests are
 * parameterized: each case gives a request, an id and parameters as JSON text, and the serialized
 * result must match exactly.
 */
#include "rpc_client_api/rpc_request.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace rpc_client_api {
namespace {

// The named methods in declaration order, as chain nodes spell them.
constexpr std::string_view kWireNames[] = {"deregisterNode",
                                           "getAccountInfo",
                                           "getBalance",
                                           "getBlock",
                                           "getBlockHeight",
                                           "getBlockProduction",
                                           "getBlocks",
                                           "getBlocksWithLimit",
                                           "getBlockTime",
                                           "getClusterNodes",
                                           "getEpochInfo",
                                           "getEpochSchedule",
                                           "getFeeForMessage",
                                           "getFirstAvailableBlock",
                                           "getGenesisHash",
                                           "getHealth",
                                           "getIdentity",
                                           "getInflationGovernor",
                                           "getInflationRate",
                                           "getInflationReward",
                                           "getLargestAccounts",
                                           "getLatestBlockhash",
                                           "getLeaderSchedule",
                                           "getMaxRetransmitSlot",
                                           "getMaxShredInsertSlot",
                                           "getMinimumBalanceForRentExemption",
                                           "getMultipleAccounts",
                                           "getProgramAccounts",
                                           "getRecentPerformanceSamples",
                                           "getRecentPrioritizationFees",
                                           "getHighestSnapshotSlot",
                                           "getSignaturesForAddress",
                                           "getSignatureStatuses",
                                           "getSlot",
                                           "getSlotLeader",
                                           "getSlotLeaders",
                                           "getStorageTurn",
                                           "getStorageTurnRate",
                                           "getSlotsPerSegment",
                                           "getStakeMinimumDelegation",
                                           "getStoragePubkeysForSlot",
                                           "getSupply",
                                           "getTokenAccountBalance",
                                           "getTokenAccountsByDelegate",
                                           "getTokenAccountsByOwner",
                                           "getTokenLargestAccounts",
                                           "getTokenSupply",
                                           "getTransaction",
                                           "getTransactionCount",
                                           "getVersion",
                                           "getVoteAccounts",
                                           "isBlockhashValid",
                                           "minimumLedgerSlot",
                                           "registerNode",
                                           "requestAirdrop",
                                           "sendTransaction",
                                           "simulateTransaction",
                                           "signVote",
                                           "submitCrossChainDeposit",
                                           "submitCrossChainCompleteSwap",
                                           "submitCrossChainCompleteWithdrawal",
                                           "submitCrossChainClaim",
                                           "submitCrossChainMessage",
                                           "SignCrossChainSwap",
                                           "SignCrossChainWithdrawal",
                                           "getCrossChainMessageSignatures",
                                           "signCrossChainInvalidation",
                                           "getCrossChainSwapSignatures",
                                           "getCrossChainWithdrawalSignatures",
                                           "getInvalidateSignatures",
                                           "getBlsMerkleRootSignatures",
                                           "getBlsMerkleRoot",
                                           "getBlsMerkleProof",
                                           "getCrossChainInfo",
                                           "getEpochValidators"};
// The list has one entry fewer than the method table, which also has a slot for the custom
// request. Adding or dropping a name here without changing the count stops the build.
static_assert(std::size(kWireNames) == 75);

// Position is what links a method to its name, so this walks the whole list instead of sampling
// it. Two neighbours swapped in the table would keep its size right and be caught only by a
// comparison like this one.
TEST(RpcRequestTest, NamedMethodsFollowTheCustomOneInDeclarationOrder) {
  for (std::size_t i = 0; i < std::size(kWireNames); ++i) {
    // Value 0 belongs to the custom request, so entry i is method i + 1. For example,
    // "getProgramAccounts" is entry 27 here and method 28 in the enum.
    RpcRequest request(static_cast<RpcMethod>(i + 1));
    EXPECT_EQ(request.method_name(), kWireNames[i]) << "method #" << i + 1;
    EXPECT_EQ(to_string(request), kWireNames[i]);
  }
  // The loop works with numbers cast to the enum; this line and the next tie two enumerator names
  // to their texts as well.
  EXPECT_EQ(RpcRequest(RpcMethod::kGetProgramAccounts).method_name(), "getProgramAccounts");
  // Case is part of the name: this one starts with a capital S, while "signCrossChainInvalidation"
  // does not. It also goes through fmt, which must print the same text as method_name.
  EXPECT_EQ(fmt::format("{}", RpcRequest(RpcMethod::kSignCrossChainSwap)), "SignCrossChainSwap");
}

// Custom requests are equal when their texts are equal, whether the text came from a string object
// or a literal.
TEST(RpcRequestTest, CustomRequestsCompareByTheirText) {
  std::string text = "getWidget";
  EXPECT_EQ(RpcRequest::custom(text), RpcRequest::custom("getWidget"));
  // A custom request that spells a known method's name is not converted to that method, so the two
  // stay unequal even though both send "getSlot".
  EXPECT_NE(RpcRequest::custom("getSlot"), RpcRequest(RpcMethod::kGetSlot));
  EXPECT_EQ(RpcRequest::custom(text).method(), RpcMethod::kCustom);
}

// One envelope to build and the text it must give. The cases can pass a bare RpcMethod for
// `request` because it converts implicitly. The parameters are kept as JSON text and parsed inside
// the test.
struct EnvelopeCase {
  const char* name;
  RpcRequest request;
  std::uint64_t id;
  const char* params;
  const char* expected;
};

class EnvelopeTest : public ::testing::TestWithParam<EnvelopeCase> {};

// Compares serialized text, since the order of the members is part of what is tested and an
// equality check on JSON objects would not see it.
TEST_P(EnvelopeTest, HasFourMembersInFixedOrder) {
  const EnvelopeCase& c = GetParam();
  // The request is copied out of the shared test parameter, while the freshly parsed parameters
  // are a temporary that the builder can take over.
  boost::json::value envelope = build_request_json(c.request, c.id, boost::json::parse(c.params));
  EXPECT_EQ(boost::json::serialize(envelope), c.expected);
  // The text alone cannot show this: an id of 0 prints the same whether it is stored as signed or
  // unsigned.
  EXPECT_TRUE(envelope.at("id").is_uint64());
}

// The cases cover the ends of the id range, the largest being too big for a signed 64-bit integer,
// and parameters that are null, which must be written and not dropped. The custom case uses an
// ordinary literal because its hex escapes, the two UTF-8 bytes of one character, would stay
// literal text in a raw string. Both those bytes and the slash must pass through unescaped. The
// final lambda names each test after its case, so the names must be unique and use only characters
// that GoogleTest accepts.
INSTANTIATE_TEST_SUITE_P(
    Envelopes, EnvelopeTest,
    ::testing::Values(
        EnvelopeCase{
            "IdZero", RpcMethod::kGetProgramAccounts, 0, R"(["x",{"a":1}])",
            R"({"jsonrpc":"2.0","id":0,"method":"getProgramAccounts","params":["x",{"a":1}]})"},
        EnvelopeCase{
            "LargestId", RpcMethod::kGetSlot, std::numeric_limits<std::uint64_t>::max(), "[]",
            R"({"jsonrpc":"2.0","id":18446744073709551615,"method":"getSlot","params":[]})"},
        EnvelopeCase{"NullParams", RpcMethod::kGetHealth, 7, "null",
                     R"({"jsonrpc":"2.0","id":7,"method":"getHealth","params":null})"},
        EnvelopeCase{"Custom", RpcRequest::custom("get_widget.v2/\xc3\xa9"), 1, "[1]",
                     "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"get_widget.v2/\xc3\xa9\","
                     "\"params\":[1]}"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace rpc_client_api
