// The chain-node stand-in, and the RPC client reading from it over real HTTP.
#include "devstack/chain_node.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/json.hpp>

#include "deposit_program_ids.hpp"
#include "rpc_client/http_sender.hpp"
#include "rpc_client/nonblocking/rpc_client.hpp"
#include "sdk/base64.hpp"
#include "test_support/keys.hpp"
#include "test_support/run_awaitable.hpp"

namespace rpc_client {
namespace {

using devstack::ChainAccount;
using devstack::ChainNodeReply;
using devstack::ChainNodeStandIn;
using rpc_client_api::AccountFilter;
using rpc_client_api::CommitmentConfig;
using rpc_client_api::CommitmentLevel;
using rpc_client_api::MemcmpBytes;
using rpc_client_api::RpcProgramAccountsConfig;
using ::testing::ElementsAre;

const std::string kProgram(deposit_program_ids::kPlaceholder);
const std::string kOtherProgram = test_support::key_text(101);
const std::string kOpenA = test_support::key_text(1);
const std::string kOpenB = test_support::key_text(2);
const std::string kClosed = test_support::key_text(3);
const std::string kShort = test_support::key_text(4);

std::vector<std::uint8_t> deposit_data(std::uint8_t first, std::uint8_t at_236,
                                       std::size_t size = 300) {
  std::vector<std::uint8_t> data(size);
  for (std::size_t i = 0; i < size; ++i)
    data[i] = static_cast<std::uint8_t>(i * 7 + 3);
  data[0] = first;
  if (size > 236) data[236] = at_236;
  return data;
}

ChainAccount account(const std::string& pubkey, std::vector<std::uint8_t> data,
                     const std::string& owner = kProgram) {
  return ChainAccount{.pubkey = pubkey,
                      .lamports = 2718281,
                      .owner = owner,
                      .executable = false,
                      .rent_epoch = 18446744073709551615ull,
                      .data = std::move(data)};
}

// Two open deposit requests among accounts that each fail one condition of the query.
std::vector<ChainAccount> deposit_accounts() {
  return {
      account(kOpenA, deposit_data(0, 0)),      account(kClosed, deposit_data(0, 1)),
      account(kShort, deposit_data(0, 0, 100)), account(kOpenA, deposit_data(0, 0), kOtherProgram),
      account(kOpenB, deposit_data(0, 0)),      account(kClosed, deposit_data(1, 0))};
}

RpcProgramAccountsConfig deposit_query() {
  return RpcProgramAccountsConfig{
      .filters = std::vector{AccountFilter::memcmp(0, MemcmpBytes::from_bytes({0})),
                             AccountFilter::memcmp(236, MemcmpBytes::from_bytes({0}))},
      .account_config = {.encoding = sdk::UiAccountEncoding::kBase64,
                         .commitment = CommitmentConfig{CommitmentLevel::kProcessed}}};
}

boost::asio::awaitable<std::error_code> no_pause(std::vector<std::chrono::milliseconds>* pauses,
                                                 std::chrono::milliseconds pause) {
  pauses->push_back(pause);
  co_return std::error_code{};
}

class ChainNodeTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(node_.start().has_value()); }

  RpcClient client() {
    return RpcClient(HttpSender::new_with_timeout(
        io_.get_executor(), node_.url(), std::chrono::seconds(5),
        [this](std::chrono::milliseconds pause) { return no_pause(&pauses_, pause); }));
  }

  Result<KeyedAccounts> query(RpcProgramAccountsConfig config,
                              const std::string& program = kProgram) {
    RpcClient rpc = client();
    return test_support::run_awaitable(
        io_, rpc.get_program_accounts_with_config(*sdk::Pubkey::from_str(program), config));
  }

  static std::vector<std::string> keys_of(const KeyedAccounts& accounts) {
    std::vector<std::string> keys;
    for (const auto& [key, account] : accounts)
      keys.push_back(key.to_string());
    return keys;
  }

  boost::asio::io_context io_;
  ChainNodeStandIn node_{deposit_accounts()};
  std::vector<std::chrono::milliseconds> pauses_;
};

TEST_F(ChainNodeTest, ServesTheDepositQueryToTheClient) {
  auto accounts = query(deposit_query());
  ASSERT_TRUE(accounts.has_value()) << to_string(accounts.error());
  EXPECT_THAT(keys_of(*accounts), ElementsAre(kOpenA, kOpenB));
  const sdk::Account& first = (*accounts)[0].second;
  EXPECT_EQ(first.data, deposit_data(0, 0));
  EXPECT_EQ(first.owner.to_string(), kProgram);
  EXPECT_EQ(first.lamports, 2718281u);
  EXPECT_EQ(first.rent_epoch, 18446744073709551615u);
  ASSERT_EQ(node_.request_bodies().size(), 1u);
  EXPECT_THAT(node_.request_bodies()[0],
              ::testing::HasSubstr(R"("method":"getProgramAccounts","params":[")"));
}

// The same request is answered from the kept answer until the accounts change.
TEST_F(ChainNodeTest, AnswersTheSameRequestAgainUntilTheAccountsChange) {
  auto first = query(deposit_query());
  auto again = query(deposit_query());
  node_.set_accounts({account(kOpenB, deposit_data(0, 0))});
  auto changed = query(deposit_query());
  ASSERT_TRUE(first && again && changed);
  EXPECT_THAT(keys_of(*first), ElementsAre(kOpenA, kOpenB));
  EXPECT_THAT(keys_of(*again), ElementsAre(kOpenA, kOpenB));
  EXPECT_THAT(keys_of(*changed), ElementsAre(kOpenB));
  ASSERT_EQ(node_.request_bodies().size(), 3u);
  EXPECT_EQ(node_.request_bodies()[0], node_.request_bodies()[2]);
}

// As a node does: the filters see the whole data, and only then is each account's data cut to
// the slice, here to nothing.
TEST_F(ChainNodeTest, FiltersOnTheWholeDataBeforeSlicingIt) {
  RpcProgramAccountsConfig addresses_only = deposit_query();
  addresses_only.account_config.data_slice =
      rpc_client_api::UiDataSliceConfig{.offset = 0, .length = 0};
  auto accounts = query(addresses_only);
  ASSERT_TRUE(accounts.has_value()) << to_string(accounts.error());
  EXPECT_THAT(keys_of(*accounts), ElementsAre(kOpenA, kOpenB));
  for (const auto& [key, account] : *accounts) {
    EXPECT_TRUE(account.data.empty()) << key.to_string();
    EXPECT_EQ(account.lamports, 2718281u);
  }
  EXPECT_THAT(
      node_
          .answer(R"({"jsonrpc":"2.0","id":1,"method":"getProgramAccounts","params":[")" +
                  kProgram + R"(",{"encoding":"base64","dataSlice":{"offset":0,"length":0}}]})")
          .second,
      ::testing::HasSubstr(R"("data":["","base64"],)"));
}

TEST_F(ChainNodeTest, WritesDataInEveryEncodingTheClientDecodes) {
  std::vector<std::uint8_t> small = deposit_data(0, 0, 100);
  node_.set_accounts({account(kOpenA, small)});
  const std::optional<sdk::UiAccountEncoding> encodings[] = {std::nullopt,
                                                             sdk::UiAccountEncoding::kBinary,
                                                             sdk::UiAccountEncoding::kBase58,
                                                             sdk::UiAccountEncoding::kBase64,
                                                             sdk::UiAccountEncoding::kBase64Zstd,
                                                             sdk::UiAccountEncoding::kJsonParsed};
  for (const auto& encoding : encodings) {
    SCOPED_TRACE(encoding ? std::string(sdk::wire::wire_name(*encoding)) : "unset");
    auto accounts = query({.account_config = {.encoding = encoding}});
    ASSERT_TRUE(accounts.has_value()) << to_string(accounts.error());
    ASSERT_EQ(accounts->size(), 1u);
    EXPECT_EQ((*accounts)[0].second.data, small);
  }
  auto sliced = query({.account_config = {.encoding = sdk::UiAccountEncoding::kBase64Zstd,
                                          .data_slice = rpc_client_api::UiDataSliceConfig{
                                              .offset = 98, .length = 10}}});
  ASSERT_TRUE(sliced.has_value()) << to_string(sliced.error());
  EXPECT_EQ((*sliced)[0].second.data, (std::vector<std::uint8_t>{small[98], small[99]}));
}

TEST_F(ChainNodeTest, AppliesEveryFilterForm) {
  // Only kClosed's first copy holds 1 at offset 236.
  const std::vector<std::uint8_t> one{1};
  const MemcmpBytes forms[] = {MemcmpBytes::from_bytes(one),
                               MemcmpBytes::from_base58(sdk::base58::encode(one)),
                               MemcmpBytes::from_base64(sdk::base64::encode(one))};
  for (const MemcmpBytes& form : forms) {
    auto accounts = query({.filters = std::vector{AccountFilter::memcmp(236, form)}});
    ASSERT_TRUE(accounts.has_value()) << to_string(accounts.error());
    EXPECT_THAT(keys_of(*accounts), ElementsAre(kClosed));
  }
  auto sized = query({.filters = std::vector{AccountFilter::data_size(100)}});
  ASSERT_TRUE(sized.has_value());
  EXPECT_THAT(keys_of(*sized), ElementsAre(kShort));
  // A comparison running past the end of the data matches nothing.
  auto past_end = query({.filters = std::vector{AccountFilter::memcmp(
                             299, MemcmpBytes::from_bytes({deposit_data(0, 0)[299], 0}))}});
  ASSERT_TRUE(past_end.has_value());
  EXPECT_TRUE(past_end->empty());
  auto other = query({}, kOtherProgram);
  ASSERT_TRUE(other.has_value());
  EXPECT_THAT(keys_of(*other), ElementsAre(kOpenA));
}

TEST_F(ChainNodeTest, WrapsResultsInAContextWhenConfiguredOrAsked) {
  node_.set_accounts({});
  const std::string call = R"({"jsonrpc":"2.0","id":9,"method":"getProgramAccounts","params":[")" +
                           std::string(kProgram) + R"(",{"withContext":WITH}]})";
  auto with = [&](std::string_view flag) {
    std::string body = call;
    body.replace(body.find("WITH"), 4, flag);
    return node_.answer(body);
  };
  EXPECT_EQ(with("null"),
            (std::pair<int, std::string>{200, R"({"jsonrpc":"2.0","result":[],"id":9})"}));
  const std::string wrapped =
      R"({"jsonrpc":"2.0","result":{"context":{"apiVersion":"2.1.6","slot":1},"value":[]},"id":9})";
  EXPECT_EQ(with("true").second, wrapped);
  node_.set_options({.with_context = true, .slot = 77});
  EXPECT_EQ(
      with("null").second,
      R"({"jsonrpc":"2.0","result":{"context":{"apiVersion":"2.1.6","slot":77},"value":[]},"id":9})");
  node_.set_accounts(deposit_accounts());
  auto accounts = query(deposit_query());
  ASSERT_TRUE(accounts.has_value()) << to_string(accounts.error());
  EXPECT_THAT(keys_of(*accounts), ElementsAre(kOpenA, kOpenB));
}

TEST_F(ChainNodeTest, AnswersWhatItCannotServeWithJsonRpcErrors) {
  struct Case {
    std::string body;
    std::string answer;
  };
  const std::string program = kProgram;
  const Case cases[] = {
      {R"({"jsonrpc":"2.0","id":3,"method":"getSlot","params":[]})",
       R"({"jsonrpc":"2.0","error":{"code":-32601,"message":"Method not found"},"id":3})"},
      {"{not json",
       R"({"jsonrpc":"2.0","error":{"code":-32700,"message":"Parse error"},"id":null})"},
      {R"({"jsonrpc":"2.0","id":4,"method":"getProgramAccounts","params":["nope"]})",
       R"({"jsonrpc":"2.0","error":{"code":-32602,"message":"Invalid params: program id is not a public key"},"id":4})"},
      {R"({"jsonrpc":"2.0","id":5,"method":"getProgramAccounts","params":[")" + program +
           R"(",{"encoding":"base58"}]})",
       R"({"jsonrpc":"2.0","error":{"code":-32600,"message":"Encoded binary (base 58) data should be less than 128 bytes, please use Base64 encoding."},"id":5})"},
      {R"({"jsonrpc":"2.0","id":6,"method":"getProgramAccounts","params":[")" + program +
           R"(",{"encoding":"base32"}]})",
       R"({"jsonrpc":"2.0","error":{"code":-32602,"message":"Invalid params: unknown variant `base32`"},"id":6})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(node_.answer(c.body), (std::pair<int, std::string>{200, c.answer})) << c.body;
  }
}

TEST_F(ChainNodeTest, PlaysScriptedFaultsInOrder) {
  node_.inject_rate_limit(2, "0");
  node_.enqueue_reply(ChainNodeReply::status_only(503));
  node_.enqueue_reply(ChainNodeReply::rpc_error(-32005, "Node is behind by 3 slots",
                                                boost::json::object{{"numSlotsBehind", 3}}));
  node_.enqueue_reply(ChainNodeReply::raw("garbage"));
  auto rate_limited_then_503 = query(deposit_query());
  ASSERT_FALSE(rate_limited_then_503.has_value());
  EXPECT_EQ(to_string(rate_limited_then_503.error()),
            "HTTP status server error (503 Service Unavailable) for url (" + node_.url() + ")");
  EXPECT_THAT(pauses_, ElementsAre(std::chrono::milliseconds(0), std::chrono::milliseconds(0)));
  auto unhealthy = query(deposit_query());
  ASSERT_FALSE(unhealthy.has_value());
  EXPECT_EQ(to_string(unhealthy.error()), "RPC response error -32005: Node is behind by 3 slots; ");
  auto garbage = query(deposit_query());
  ASSERT_FALSE(garbage.has_value());
  EXPECT_EQ(to_string(garbage.error()), "error decoding response body: syntax error");
  auto served = query(deposit_query());
  ASSERT_TRUE(served.has_value());
  EXPECT_EQ(served->size(), 2u);
  // The repeats after 429 carry the same request.
  auto bodies = node_.request_bodies();
  ASSERT_EQ(bodies.size(), 6u);
  EXPECT_EQ(bodies[0], bodies[1]);
  EXPECT_EQ(bodies[1], bodies[2]);
}

TEST(ChainAccountsFixtureTest, ReadsAccountsAndNamesWhatIsWrong) {
  auto accounts = devstack::parse_chain_accounts(
      R"([{"pubkey":")" + kOpenA + R"(","lamports":5,"owner":")" + kOtherProgram +
      R"(","executable":true,)"
      R"("rentEpoch":18446744073709551615,"data":"AAEC","space":9},)"
      R"({"pubkey":")" +
      kOpenB + R"(","lamports":5,"executable":false,"rentEpoch":0,"data":""}])");
  ASSERT_TRUE(accounts.has_value()) << accounts.error();
  ASSERT_EQ(accounts->size(), 2u);
  EXPECT_EQ((*accounts)[0].owner, kOtherProgram);
  EXPECT_EQ((*accounts)[0].data, (std::vector<std::uint8_t>{0, 1, 2}));
  EXPECT_EQ((*accounts)[0].space, 9u);
  EXPECT_TRUE((*accounts)[0].executable);
  EXPECT_EQ((*accounts)[0].rent_epoch, 18446744073709551615u);
  // Without an owner, the account is the configured deposit program's.
  EXPECT_EQ((*accounts)[1].owner, deposit_program_ids::kConfigured);

  const std::string valid = R"("pubkey":")" + kOpenA + R"(","lamports":5,"owner":")" + kProgram +
                            R"(","executable":false,"rentEpoch":0)";
  struct Case {
    std::string fixture;
    std::string error;
  };
  const Case cases[] = {
      {"{}", "accounts fixture must be a JSON array"},
      {"[1]", "account 0: not an object"},
      {"[{" + valid + R"(,"data":"AAEC"},{)" + valid + "}]", "account 1: missing \"data\""},
      {"[{" + valid + R"(,"data":"AAE"}])", "account 0: \"data\" must be standard base64 text"},
      {R"([{"pubkey":"0x12","lamports":5,"owner":"x","executable":false,"rentEpoch":0,"data":""}])",
       "account 0: \"pubkey\" must be a base58 public key"},
      {R"([{"pubkey":")" + kOpenA +
           R"(","owner":"x","lamports":5,"executable":false,"rentEpoch":0,"data":""}])",
       "account 0: \"owner\" must be a base58 public key"},
      {"[{" + valid + R"(,"data":"","space":-1}])",
       "account 0: \"space\" must be an unsigned integer"},
  };
  for (const Case& c : cases) {
    auto result = devstack::parse_chain_accounts(c.fixture);
    ASSERT_FALSE(result.has_value()) << c.fixture;
    EXPECT_EQ(result.error(), c.error);
  }
}

}  // namespace
}  // namespace rpc_client
