/*
 * Checks the client's program-accounts query and its generic send, mostly without a network. The
 * fixture gives the client a fake sender that returns one prepared result and records the calls,
 * so a test can look at both ends: the params that went out and the accounts or error made from
 * the result. Each fixture query builds a new client and sender, so the recorded calls belong to
 * the latest query. The last test uses a local HTTP server instead, to cover the client that
 * RpcClient::create builds.
 */
#include "rpc_client/nonblocking/rpc_client.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/json.hpp>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "deposit_program_ids.hpp"
#include "test_support/fake_server.hpp"
#include "test_support/keys.hpp"
#include "test_support/run_awaitable.hpp"

namespace rpc_client {
namespace {

using rpc_client_api::AccountFilter;
using rpc_client_api::CommitmentConfig;
using rpc_client_api::CommitmentLevel;
using rpc_client_api::MemcmpBytes;
using rpc_client_api::RpcError;
using rpc_client_api::RpcMethod;
using rpc_client_api::RpcProgramAccountsConfig;
using rpc_client_api::RpcRequest;
using rpc_client_api::client_error::Error;
using rpc_client_api::client_error::HttpError;

// The program owns the accounts it is asked for.
const std::string kProgramId(deposit_program_ids::kPlaceholder);
const std::string kOwner = kProgramId;
const std::string kKeyA = test_support::key_text(1);
const std::string kKeyB = test_support::key_text(2);

// Answers every send with one scripted result and records what it was asked.
class FakeSender final : public RpcSender {
 public:
  struct Call {
    RpcRequest request;
    boost::json::value params;
  };

  explicit FakeSender(Result<boost::json::value> reply) : reply_(std::move(reply)) {}

  // Completes without suspending and returns a copy of `reply_`, so repeated sends get the same
  // result.
  boost::asio::awaitable<Result<boost::json::value>> send(
      RpcRequest request, boost::json::value params) const override {
    calls.push_back(Call{request, std::move(params)});
    co_return reply_;
  }
  RpcTransportStats get_transport_stats() const override { return {}; }
  std::string url() const override { return "fake:"; }

  // Mutable because send() is const in the interface yet has to record its calls.
  mutable std::vector<Call> calls;

 private:
  Result<boost::json::value> reply_;
};

sdk::Pubkey program_id() {
  return *sdk::Pubkey::from_str(kProgramId);
}

// `data` is spliced in as raw JSON, so a caller can pass a pair of text and encoding or a bare
// string such as `""`; `pubkey` and `owner` are put between quotes. The doubled braces in the
// format string are fmt's escape for a literal brace.
std::string account_json(std::string_view pubkey, std::string_view data = R"(["AQID","base64"])",
                         std::string_view owner = kOwner) {
  return fmt::format(R"({{"pubkey":"{}","account":{{"lamports":1357913,"data":{},"owner":"{}",)"
                     R"("executable":false,"rentEpoch":18446744073709551615,"space":3}}}})",
                     pubkey, data, owner);
}

class RpcClientTest : public ::testing::Test {
 protected:
  // Runs the query against a transport that answers with `result`.
  Result<KeyedAccounts> query(Result<boost::json::value> result,
                              RpcProgramAccountsConfig config = {},
                              CommitmentConfig commitment = {}) {
    auto sender = std::make_unique<FakeSender>(std::move(result));
    // The raw pointer is taken before the move below, which empties `sender`. From then on the
    // client owns the fake, so `sender_` stays valid until the next query replaces `client_`.
    sender_ = sender.get();
    client_ = std::make_unique<RpcClient>(std::move(sender), commitment);
    return test_support::run_awaitable(
        io_, client_->get_program_accounts_with_config(program_id(), config));
  }

  // Takes the JSON of the `result` member alone; the fake stands in for the layer that would
  // unwrap the JSON-RPC envelope.
  Result<KeyedAccounts> query_text(const std::string& result_json) {
    return query(boost::json::parse(result_json));
  }

  // What the client sent as its params.
  std::string sent_params() const { return boost::json::serialize(sender_->calls.at(0).params); }

  // Declared before `client_` so that it is destroyed after it.
  boost::asio::io_context io_;
  std::unique_ptr<RpcClient> client_;
  FakeSender* sender_ = nullptr;
};

// The params are compared as serialized text, so member order counts as well as values. Options
// left unset go out as null rather than being omitted, and the account options stand beside
// `filters` in the same object instead of being nested.
TEST_F(RpcClientTest, SendsTheDepositQueryExactly) {
  RpcProgramAccountsConfig config{
      .filters = std::vector{AccountFilter::memcmp(0, MemcmpBytes::from_bytes({0})),
                             AccountFilter::memcmp(236, MemcmpBytes::from_bytes({0}))},
      .account_config = {.encoding = sdk::UiAccountEncoding::kBase64,
                         .commitment = CommitmentConfig{CommitmentLevel::kProcessed}}};
  ASSERT_TRUE(query(boost::json::array{}, config).has_value());
  EXPECT_EQ(sender_->calls.at(0).request, RpcRequest(RpcMethod::kGetProgramAccounts));
  EXPECT_EQ(sent_params(),
            std::string(R"([")") + kProgramId +
                R"(",{"filters":[{"memcmp":{"offset":0,"encoding":"bytes","bytes":[0]}},)"
                R"({"memcmp":{"offset":236,"encoding":"bytes","bytes":[0]}}],"encoding":"base64",)"
                R"("dataSlice":null,"commitment":"processed","minContextSlot":null,)"
                R"("withContext":null,"sortResults":null}])");
}

// With nothing set, the client sends finalized; a client built with confirmed sends that; and a
// config asking for processed wins over a client set to confirmed. The rounds also tell absent
// filters, sent as null, from an empty list, sent as [].
TEST_F(RpcClientTest, SendsItsDefaultCommitmentOnlyWhenTheConfigHasNone) {
  const std::string unset_tail = R"("minContextSlot":null,"withContext":null,"sortResults":null}])";
  ASSERT_TRUE(query(boost::json::array{}).has_value());
  EXPECT_EQ(sent_params(), std::string(R"([")") + kProgramId +
                               R"(",{"filters":null,"encoding":null,"dataSlice":null,)"
                               R"("commitment":"finalized",)" +
                               unset_tail);
  ASSERT_TRUE(query(boost::json::array{}, {.filters = std::vector<AccountFilter>{}},
                    CommitmentConfig{CommitmentLevel::kConfirmed})
                  .has_value());
  EXPECT_EQ(sent_params(), std::string(R"([")") + kProgramId +
                               R"(",{"filters":[],"encoding":null,"dataSlice":null,)"
                               R"("commitment":"confirmed",)" +
                               unset_tail);
  ASSERT_TRUE(
      query(boost::json::array{},
            {.account_config = {.commitment = CommitmentConfig{CommitmentLevel::kProcessed}}},
            CommitmentConfig{CommitmentLevel::kConfirmed})
          .has_value());
  EXPECT_EQ(sent_params(), std::string(R"([")") + kProgramId +
                               R"(",{"filters":null,"encoding":null,"dataSlice":null,)"
                               R"("commitment":"processed",)" +
                               unset_tail);
}

TEST_F(RpcClientTest, DecodesEveryEntryInTheNodesOrder) {
  auto accounts = query_text("[" + account_json(kKeyA) + "," + account_json(kKeyB, R"("")") + "," +
                             account_json(kKeyA) + "]");
  ASSERT_TRUE(accounts.has_value()) << to_string(accounts.error());
  ASSERT_EQ(accounts->size(), 3u);
  const auto& [key, account] = (*accounts)[0];
  EXPECT_EQ(key.to_string(), kKeyA);
  EXPECT_EQ(account.lamports, 1357913u);
  // AQID is the sextets 0, 16, 8, 3, or 000000 010000 001000 000011, which regroup into the bytes
  // 1, 2, 3.
  EXPECT_EQ(account.data, (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_EQ(account.owner.to_string(), kOwner);
  EXPECT_FALSE(account.executable);
  // 2^64 - 1 is above the signed 64-bit range and not exact as a double, so this holds only if the
  // number is read as unsigned.
  EXPECT_EQ(account.rent_epoch, 18446744073709551615u);
  EXPECT_EQ((*accounts)[1].first.to_string(), kKeyB);
  EXPECT_TRUE((*accounts)[1].second.data.empty());
  // Repeats are kept: the caller decides what a second sighting means.
  EXPECT_EQ((*accounts)[2].first.to_string(), kKeyA);
}

TEST_F(RpcClientTest, AcceptsABareOrAContextWrappedList) {
  const std::string one = "[" + account_json(kKeyA) + "]";
  struct Case {
    std::string result;
    std::size_t count;
  };
  // The context may lack `apiVersion`, hold null, or hold a version, including one with
  // pre-release and build parts. The last row puts `value` before `context`, so recognising the
  // wrapped form must not rest on member order.
  const Case cases[] = {
      {"[]", 0},
      {R"({"context":{"slot":5},"value":[]})", 0},
      {R"({"context":{"slot":5,"apiVersion":"2.1.6"},"value":)" + one + "}", 1},
      {R"({"context":{"slot":5,"apiVersion":null},"value":)" + one + "}", 1},
      {R"({"context":{"slot":5,"apiVersion":"2.2.0-rc.1+build.7"},"value":)" + one + "}", 1},
      {R"({"value":)" + one + R"(,"context":{"slot":5}})", 1},
  };
  for (const Case& c : cases) {
    auto accounts = query_text(c.result);
    ASSERT_TRUE(accounts.has_value()) << c.result << ": " << to_string(accounts.error());
    EXPECT_EQ(accounts->size(), c.count) << c.result;
  }
}

TEST_F(RpcClientTest, FailsTaggedWithTheRequest) {
  // Expected when the result fits neither the bare list nor the wrapped form. The text hides the
  // inner reason: a bad apiVersion, a missing slot and a missing rentEpoch all read the same.
  const std::string untagged_enum =
      "data did not match any variant of untagged enum OptionalContext";
  const std::string one = "[" + account_json(kKeyA) + "]";
  struct Case {
    const char* name;
    std::string result;
    std::string error;
  };
  // Errors come from two stages. The shape is checked first: the entry without rentEpoch also has
  // "x" for a key, yet it reports the shape error. Once the shape fits, keys and accounts are
  // decoded, and there one bad entry fails the whole call, as the third entry does after two good
  // ones.
  const Case cases[] = {
      {"api version not a version", R"({"context":{"slot":5,"apiVersion":"latest"},"value":[]})",
       untagged_enum},
      {"api version not a string", R"({"context":{"slot":5,"apiVersion":2},"value":[]})",
       untagged_enum},
      {"context without slot", R"({"context":{"apiVersion":"2.1.6"},"value":[]})", untagged_enum},
      {"null result", "null", untagged_enum},
      {"entry without rentEpoch",
       R"([{"pubkey":"x","account":{"lamports":1,"data":"",)"
       R"("owner":"x","executable":false}}])",
       untagged_enum},
      {"invalid key in the third entry",
       "[" + account_json(kKeyA) + "," + account_json(kKeyB) + "," + account_json("0OIl") + "]",
       "parse error: expected Pubkey"},
      {"jsonParsed data", "[" + account_json(kKeyA, R"(["AQID","jsonParsed"])") + "]",
       "parse error: expected Account from rpc"},
      {"unpadded base64", "[" + account_json(kKeyA, R"(["AQ","base64"])") + "]",
       "parse error: expected Account from rpc"},
      {"owner not a key", "[" + account_json(kKeyA, R"(["AQID","base64"])", "owner!") + "]",
       "parse error: expected Account from rpc"},
  };
  for (const Case& c : cases) {
    auto accounts = query_text(c.result);
    ASSERT_FALSE(accounts.has_value()) << c.name;
    EXPECT_EQ(to_string(accounts.error()), c.error) << c.name;
    EXPECT_EQ(accounts.error().request, RpcRequest(RpcMethod::kGetProgramAccounts)) << c.name;
  }
}

TEST_F(RpcClientTest, TagsTransportErrorsWithTheRequest) {
  // A tag the transport may have set is replaced.
  Error transport(RpcError{RpcError::ResponseError{-32005, "Node is unhealthy", {}}},
                  RpcMethod::kGetSlot);
  auto accounts = query(std::unexpected(transport));
  ASSERT_FALSE(accounts.has_value());
  // The code and message pass through as the transport gave them; only the request tag differs on
  // the way out.
  EXPECT_EQ(to_string(accounts.error()), "RPC response error -32005: Node is unhealthy; ");
  EXPECT_EQ(accounts.error().request, RpcRequest(RpcMethod::kGetProgramAccounts));
}

TEST_F(RpcClientTest, SendReadsTheResultAsTheExpectedType) {
  // The transport succeeds here with a string where a u64 is asked for, so the failure arises in
  // the client's own conversion and must still carry the request tag.
  auto sender = std::make_unique<FakeSender>(boost::json::value("five"));
  RpcClient client(std::move(sender));
  auto slot =
      test_support::run_awaitable(io_, client.send<std::uint64_t>(RpcMethod::kGetSlot, nullptr));
  ASSERT_FALSE(slot.has_value());
  EXPECT_EQ(to_string(slot.error()), R"(invalid type: string "five", expected u64)");
  EXPECT_EQ(slot.error().request, RpcRequest(RpcMethod::kGetSlot));
  EXPECT_TRUE(std::holds_alternative<sdk::wire::Error>(slot.error().kind));
}

TEST_F(RpcClientTest, StopsOnParamsThatAreNeitherArrayNorNull) {
  // The threadsafe style runs the test anew in a child process instead of carrying on from a bare
  // fork, which matters once the process has other threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  RpcClient client(std::make_unique<FakeSender>(boost::json::value()));
  // The expected text is a regular expression matched against the child's stderr, hence the
  // escaped dots, brackets and bars. An empty object is still an object, so it fails both halves
  // of the condition.
  EXPECT_DEATH(
      (void)test_support::run_awaitable(
          io_, client.send<boost::json::value>(RpcMethod::kGetSlot, boost::json::object{})),
      R"(assertion failed: params\.is_array\(\) \|\| params\.is_null\(\))");
}

TEST(RpcClientOverHttpTest, CreatesAnHttpSenderWithTheDefaults) {
  boost::asio::io_context io;
  test_support::FakeServer server;
  // The HTTP status is 200, so the failure has to be found in the JSON-RPC body.
  server.enqueue(test_support::Reply::json(
      200, R"({"jsonrpc":"2.0","error":{"code":-32601,"message":"Method not found"},"id":0})"));
  RpcClient client = RpcClient::create(io.get_executor(), server.url());
  EXPECT_EQ(client.commitment(), CommitmentConfig{CommitmentLevel::kFinalized});
  EXPECT_EQ(client.sender().url(), server.url());
  auto accounts =
      test_support::run_awaitable(io, client.get_program_accounts_with_config(program_id(), {}));
  ASSERT_FALSE(accounts.has_value());
  EXPECT_EQ(to_string(accounts.error()), "RPC response error -32601: Method not found; ");
  EXPECT_EQ(accounts.error().request, RpcRequest(RpcMethod::kGetProgramAccounts));
  // An exchange that ends in an RPC error still counts as a completed request.
  EXPECT_EQ(client.sender().get_transport_stats().requests_completed, 1u);
}

}  // namespace
}  // namespace rpc_client
