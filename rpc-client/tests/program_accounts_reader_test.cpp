// The fast program-accounts reader either gives exactly the addresses the general path gives, or
// gives up so that the general path answers (with its own errors).

#include "rpc_client/program_accounts_reader.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <string>
#include <vector>

#include "rpc_client/http_sender.hpp"
#include "rpc_client/nonblocking/rpc_client.hpp"
#include "test_support/fake_server.hpp"
#include "test_support/keys.hpp"
#include "test_support/run_awaitable.hpp"

namespace rpc_client {
namespace {

const std::string kKeyA = test_support::key_text(105);
// Most of its bytes are zero: its text is mostly leading "1"s, and short, base58's edge case.
const std::string kKeyB = test_support::key_text(104, 24);
const std::string kOwner = test_support::key_text(103);

// `pubkey` lands between quotes and `account` is spliced in as raw JSON. Neither is escaped, so a
// case can put an escape sequence or a malformed value straight into the body.
std::string entry(std::string pubkey, std::string account) {
  return R"({"pubkey":")" + pubkey + R"(","account":)" + account + "}";
}

// `data` and `extra` go in as raw JSON and only `owner` is quoted. `extra` brings its own leading
// comma, so a case can drop `space`, add a member or repeat one: `,"lamports":1` gives a second
// lamports. The default data AQID decodes to the bytes 1, 2, 3, matching the space of 3.
std::string account(std::string data = R"(["AQID","base64"])", std::string owner = kOwner,
                    std::string extra = R"(,"space":3)") {
  // This rentEpoch is 2^64 - 1, the largest unsigned 64-bit value; a reader going through a signed
  // integer or a double would not keep it.
  return R"({"lamports":2718281,"data":)" + data + R"(,"owner":")" + owner +
         R"(","executable":false,"rentEpoch":18446744073709551615)" + extra + "}";
}

std::string reply(std::string result) {
  return R"({"jsonrpc":"2.0","result":)" + result + R"(,"id":0})";
}

// What the general path makes of the same body.
Result<std::vector<std::string>> general_path(const std::string& body) {
  // The optional context lets this step take both a bare list and a context-wrapped one. It
  // settles the shape of the reply; keys and account data are decoded by parse_keyed_accounts
  // below, so an error can come from either step.
  auto accounts =
      read_result<rpc_client_api::OptionalContext<std::vector<rpc_client_api::RpcKeyedAccount>>>(
          decode_reply(body), rpc_client_api::RpcMethod::kGetProgramAccounts);
  if (!accounts) return std::unexpected(accounts.error());
  auto pairs = parse_keyed_accounts(std::move(*accounts).into_value(),
                                    rpc_client_api::RpcMethod::kGetProgramAccounts);
  if (!pairs) return std::unexpected(pairs.error());
  std::vector<std::string> texts;
  for (const auto& [key, decoded] : *pairs)
    texts.push_back(key.to_string());
  return texts;
}

// `read_fast` tells only whether the fast reader must answer. False covers both a body the general
// path can read and one it rejects, since giving up is right for either.
struct Case {
  const char* name;
  std::string body;
  bool read_fast;
};

TEST(ProgramAccountsReader, AgreesWithTheGeneralPathOrLeavesTheBodyToIt) {
  // Several rows reuse this valid list and wrap it, cut it or add bytes after it, so a refusal
  // there is not caused by a bad entry.
  const std::string two = "[" + entry(kKeyA, account()) + "," + entry(kKeyB, account()) + "]";
  // Some refused rows turn on one character or digit. In "AQ==" Q is 16, binary 010000, so the
  // four bits left over after the first byte are zero; in "AR==" R is 17, leaving 0001, which
  // makes it non-canonical. The rentEpoch ending in 616 is 2^64, one more than 64 bits hold. An
  // address made only of "1"s decodes to one zero byte per character, so 31 of them miss the 32
  // bytes of a key.
  const std::vector<Case> cases = {
      {"two entries", reply(two), true},
      {"empty list", reply("[]"), true},
      {"members in another order, blanks",
       " {\"id\":7 ,\n\"result\": [ " + entry(kKeyA, account()) + " ] , \"jsonrpc\":\"2.0\"}\t",
       true},
      {"space null",
       reply("[" + entry(kKeyA, account(R"(["AQID","base64"])", kOwner, R"(,"space":null)")) + "]"),
       true},
      {"space absent", reply("[" + entry(kKeyA, account(R"(["AQID","base64"])", kOwner, "")) + "]"),
       true},
      {"empty data", reply("[" + entry(kKeyA, account(R"(["","base64"])")) + "]"), true},
      {"padded data", reply("[" + entry(kKeyA, account(R"(["AQ==","base64"])")) + "]"), true},
      {"blanks after strings",
       reply(R"([{"pubkey":")" + std::string(kKeyA) +
             "\" ,\"account\":{\"lamports\":1,\"data\":[\"AQID\"\t, \"base64\" ],\"owner\":\"" +
             kOwner + "\"\n,\"executable\":false,\"rentEpoch\":0}}]"),
       true},
      {"blanks between entries",
       reply("[\n " + entry(kKeyA, account()) + " ,\n " + entry(kKeyB, account()) + "\n]"), true},
      // Left to the general path, which succeeds.
      {"context form", reply(R"({"context":{"slot":5},"value":)" + two + "}"), false},
      {"unknown account member",
       reply("[" + entry(kKeyA, account(R"(["AQID","base64"])", kOwner, R"(,"x":[1])")) + "]"),
       false},
      {"base58 data", reply("[" + entry(kKeyA, account(R"(["Ldp","base58"])")) + "]"), false},
      {"escaped key text",
       reply("[" + entry("\\u0046Fzi4NzLvdaA3hjqZT1QKRXXKHVLevmrsoXxGTVUhwAg", account()) + "]"),
       false},
      {"escaped data text", reply("[" + entry(kKeyA, account(R"(["AQ\/D","base64"])")) + "]"),
       false},
      {"id as text", R"({"jsonrpc":"2.0","result":[],"id":"a"})", false},
      // Left to the general path, which fails.
      {"bad address", reply("[" + entry(kKeyA, account()) + "," + entry("0OIl", account()) + "]"),
       false},
      {"address one byte short",
       reply("[" + entry("1111111111111111111111111111111", account()) + "]"), false},
      {"bad owner", reply("[" + entry(kKeyA, account(R"(["AQID","base64"])", "abc")) + "]"), false},
      {"non-canonical base64", reply("[" + entry(kKeyA, account(R"(["AR==","base64"])")) + "]"),
       false},
      {"unpadded base64", reply("[" + entry(kKeyA, account(R"(["AQ","base64"])")) + "]"), false},
      {"jsonParsed pair", reply("[" + entry(kKeyA, account(R"(["AQID","jsonParsed"])")) + "]"),
       false},
      {"pair of three", reply("[" + entry(kKeyA, account(R"(["AQID","base64",1])")) + "]"), false},
      {"repeated lamports",
       reply("[" + entry(kKeyA, account(R"(["AQID","base64"])", kOwner, R"(,"lamports":1)")) + "]"),
       false},
      {"repeated pubkey",
       reply(R"([{"pubkey":")" + std::string(kKeyA) + R"(","pubkey":")" + kKeyA +
             R"(","account":)" + account() + "}]"),
       false},
      {"negative lamports",
       reply(R"([{"pubkey":")" + std::string(kKeyA) +
             R"(","account":{"lamports":-1,"data":["","base64"],"owner":")" + kOwner +
             R"(","executable":false,"rentEpoch":0}}])"),
       false},
      {"lamports as float",
       reply(R"([{"pubkey":")" + std::string(kKeyA) +
             R"(","account":{"lamports":1.0,"data":["","base64"],"owner":")" + kOwner +
             R"(","executable":false,"rentEpoch":0}}])"),
       false},
      {"rentEpoch past 64 bits",
       reply(R"([{"pubkey":")" + std::string(kKeyA) +
             R"(","account":{"lamports":1,"data":["","base64"],"owner":")" + kOwner +
             R"(","executable":false,"rentEpoch":18446744073709551616}}])"),
       false},
      {"missing executable",
       reply(R"([{"pubkey":")" + std::string(kKeyA) +
             R"(","account":{"lamports":1,"data":["","base64"],"owner":")" + kOwner +
             R"(","rentEpoch":0}}])"),
       false},
      {"error reply", R"({"jsonrpc":"2.0","error":{"code":-32000,"message":"boom"},"id":0})",
       false},
      {"trailing value", reply(two) + " 5", false},
      {"trailing object", reply(two) + "{}", false},
      {"byte-order mark", "\xEF\xBB\xBF" + reply(two), false},
      {"cut short", reply(two).substr(0, 200), false},
      {"missing comma", reply("[" + entry(kKeyA, account()) + " " + entry(kKeyB, account()) + "]"),
       false},
      {"result not a list", reply("null"), false},
      {"entries in a list of lists", reply("[" + two + "]"), false},
      {"a list after the result", R"({"jsonrpc":"2.0","result":[],"id":0,"x":[]})", false},
      {"a list before the result", R"({"x":[],"jsonrpc":"2.0","result":[],"id":0})", false},
      {"entry boundary inside an unknown member",
       reply("[" + entry(kKeyA, account(R"(["AQID","base64"])", kOwner, R"(,"x":[{},{}])")) + "," +
             entry(kKeyB, account()) + "]"),
       false},
      {"entry boundary inside a string",
       reply("[" + entry(kKeyA, account(R"(["},{","base64"])")) + "]"), false},
      // A string followed by ":" and a value, and one closing brace more to make up for it.
      {"colon after the version", R"({"id":0,"result":[],"jsonrpc":"2.0":3}})", false},
      {"colon after the address",
       reply(R"([{"account":)" + account() + R"(,"pubkey":")" + kKeyA + R"(":3}}])"), false},
      {"colon after the owner",
       reply(R"([{"pubkey":")" + kKeyA +
             R"(","account":{"lamports":1,"data":["","base64"],"executable":false,)" +
             R"("rentEpoch":1,"owner":")" + kOwner + R"(":3}}}])"),
       false},
  };
  // Read whole, and in the smallest pieces: split at every boundary between entries.
  for (const std::size_t piece_size : {ProgramAccountsReader::kPieceSize, std::size_t{1}}) {
    // The expected verdict does not depend on the piece size. Text such as `},{` inside a string
    // or an unknown member's list looks like an entry boundary, and cutting there must not turn a
    // refused body into an accepted one.
    for (const Case& test : cases) {
      SCOPED_TRACE(std::string(test.name) + ", pieces of " + std::to_string(piece_size));
      std::string body = test.body;
      std::optional<std::vector<std::string>> fast =
          ProgramAccountsReader(piece_size).read_addresses(body);
      // Tests for a value, not for a non-empty list: the "empty list" row must give an optional
      // that holds an empty vector, because nullopt means that the general path has to answer.
      EXPECT_EQ(fast.has_value(), test.read_fast);
      // The general path needs the same body after the fast reader gives up, so the bytes must be
      // unchanged even when a read stopped halfway.
      EXPECT_EQ(body, test.body);
      if (fast) {
        // Only bodies the fast reader answered are compared. The ASSERT stops the test before
        // `*general` is read from a failed result.
        auto general = general_path(test.body);
        ASSERT_TRUE(general.has_value());
        EXPECT_EQ(*fast, *general);
      }
    }
  }
}

// kKeyB stands at both ends with kKeyA between them, so sorting, removing repeats or joining
// pieces in the wrong order would each change the result.
TEST(ProgramAccountsReader, GivesTheAddressesInTheReplysOrder) {
  std::string body = reply("[" + entry(kKeyB, account()) + "," + entry(kKeyA, account()) + "," +
                           entry(kKeyB, account()) + "]");
  // Pieces of about one entry.
  ProgramAccountsReader reader(200);
  EXPECT_EQ(reader.read_addresses(body), (std::vector<std::string>{kKeyB, kKeyA, kKeyB}));
  // A reader used again keeps no state that changes its answers.
  std::string bad = reply("[" + entry(kKeyA, account(R"(["AQID","base64"])", "abc")) + "]");
  // The owner "abc" is too short for a key, while the address in the same entry is good. The whole
  // reply must be refused, with no partial list.
  EXPECT_EQ(reader.read_addresses(bad), std::nullopt);
  // An address left over from the refused body would show up here as an extra kKeyA.
  EXPECT_EQ(reader.read_addresses(body), (std::vector<std::string>{kKeyB, kKeyA, kKeyB}));
}

// Over HTTP, the address query answers exactly as the full query does, whichever path reads
// the reply: the reader, or the general path for a context-wrapped list and for errors.
TEST(ProgramAccountAddresses, AnswerAsTheFullQueryDoes) {
  const std::string program = kOwner;
  // "AQI" has three characters where padded base64 needs a multiple of four, and "0OIl" consists
  // of characters that base58 leaves out. Placing that key after two good entries checks that a
  // late failure still fails the whole query, not just its entry.
  const std::vector<std::pair<const char*, std::string>> replies = {
      {"plain", reply("[" + entry(kKeyA, account()) + "," + entry(kKeyB, account()) + "]")},
      {"context", reply(R"({"context":{"slot":5},"value":[)" + entry(kKeyB, account()) + "]}")},
      {"bad third key", reply("[" + entry(kKeyA, account()) + "," + entry(kKeyB, account()) + "," +
                              entry("0OIl", account()) + "]")},
      {"bad data", reply("[" + entry(kKeyA, account(R"(["AQI","base64"])")) + "]")},
      {"rpc error", R"({"jsonrpc":"2.0","error":{"code":-32602,"message":"bad"},"id":0})"},
  };
  for (const auto& [name, body] : replies) {
    SCOPED_TRACE(name);
    test_support::FakeServer node;
    // Queued twice because the two queries below each send a request and use up one reply.
    node.enqueue(test_support::Reply::json(200, body));
    node.enqueue(test_support::Reply::json(200, body));
    boost::asio::io_context io;
    RpcClient client = RpcClient::create(io.get_executor(), node.url());
    const sdk::Pubkey id = *sdk::Pubkey::from_str(program);
    auto addresses =
        test_support::run_awaitable(io, client.get_program_account_addresses_with_config(id, {}));
    auto full = test_support::run_awaitable(io, client.get_program_accounts_with_config(id, {}));
    // This has to be an ASSERT: the branches below dereference `addresses` or take its error on
    // the strength of `full` alone.
    ASSERT_EQ(addresses.has_value(), full.has_value());
    if (full) {
      std::vector<std::string> expected;
      for (const auto& [key, decoded] : *full)
        expected.push_back(key.to_string());
      EXPECT_EQ(*addresses, expected);
    } else {
      EXPECT_EQ(to_string(addresses.error()), to_string(full.error()));
    }
  }
}

}  // namespace
}  // namespace rpc_client
