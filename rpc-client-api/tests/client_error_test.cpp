/*
 * Checks the texts of the client's error types and the JSON readers for two error payloads. The
 * printing tests run tables of an error and its exact expected text, from the inner RPC and signer
 * errors up to the client error that wraps them. The reader tests parse literal JSON and compare
 * either the fields or the refusal message.
 */
#include "rpc_client_api/client_error.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <system_error>

#include "sdk/wire/parse.hpp"

namespace rpc_client_api {
namespace {

using client_error::Error;

// Takes an optional list so that tests can tell missing logs from an empty list; the rest of the
// result keeps its defaults.
RpcErrorData simulation_failure(std::optional<std::vector<std::string>> logs) {
  sdk::RpcSimulateTransactionResult result;
  result.logs = std::move(logs);
  return RpcErrorData{RpcErrorData::SimulationFailure{std::move(result)}};
}

TEST(RpcErrorTest, EachVariantHasItsText) {
  struct Case {
    RpcError error;
    std::string expected;
  };
  // Response errors show three forms of data: default, present but without text, and with logs.
  // The first two both end right after "; ", while two log lines add a count and one indented line
  // each.
  const Case cases[] = {
      {RpcError{RpcError::RequestError{"bad"}}, "RPC request error: bad"},
      {RpcError{RpcError::ResponseError{-32601, "Method not found", {}}},
       "RPC response error -32601: Method not found; "},
      {RpcError{RpcError::ResponseError{7, "seven", RpcErrorData{RpcErrorData::NodeUnhealthy{3}}}},
       "RPC response error 7: seven; "},
      {RpcError{RpcError::ResponseError{-32002, "Transaction simulation failed",
                                        simulation_failure(std::vector<std::string>{"a", "b"})}},
       "RPC response error -32002: Transaction simulation failed; 2 log messages:\n  a\n  b\n"},
      {RpcError{RpcError::ParseError{"Pubkey"}}, "parse error: expected Pubkey"},
      {RpcError{RpcError::UserMessage{"as the user put it"}}, "as the user put it"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(to_string(c.error), c.expected);
}

// Covers each way to get an empty text: a simulation failure with an empty list, one with no list
// at all, and data of another kind.
TEST(RpcErrorDataTest, OnlySimulationLogsPrint) {
  EXPECT_EQ(to_string(simulation_failure(std::vector<std::string>{"one"})),
            "1 log messages:\n  one\n");
  EXPECT_EQ(to_string(simulation_failure(std::vector<std::string>{})), "");
  EXPECT_EQ(to_string(simulation_failure(std::nullopt)), "");
  EXPECT_EQ(to_string(RpcErrorData{RpcErrorData::Empty{}}), "");
  EXPECT_EQ(to_string(RpcErrorData{RpcErrorData::NodeUnhealthy{std::nullopt}}), "");
}

// Message appears twice, because an empty text must come through as an empty string and not as
// some placeholder phrase.
TEST(SignerErrorTest, EachAlternativeHasItsText) {
  using E = SignerError;
  struct Case {
    SignerError error;
    std::string expected;
  };
  const Case cases[] = {
      {E{E::KeypairPubkeyMismatch{}}, "keypair-pubkey mismatch"},
      {E{E::NotEnoughSigners{}}, "not enough signers"},
      {E{E::Transaction{sdk::TransactionError(sdk::TransactionErrorKind::kAccountInUse)}},
       "transaction error"},
      {E{E::Custom{"x"}}, "custom error: x"},
      {E{E::Presigner{}}, "presigner error"},
      {E{E::Connection{"refused"}}, "connection error: refused"},
      {E{E::InvalidInput{"odd"}}, "invalid input: odd"},
      {E{E::NoDeviceFound{}}, "no device found"},
      {E{E::Message{"m"}}, "m"},
      {E{E::Message{""}}, ""},
      {E{E::OtherMessage{"o"}}, "o"},
      {E{E::TooManySigners{}}, "too many signers"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(to_string(c.error), c.expected);
}

// Each case is checked twice: once as built from its kind alone, and once with a request attached,
// which must leave the text unchanged.
TEST(ClientErrorTest, PrintsOnlyTheKindsText) {
  struct Case {
    Error error;
    std::string expected;
  };
  // The I/O case takes its expected text from the error code itself, since the wording of system
  // messages differs between platforms. The empty custom error shows that the prefix is printed
  // even with nothing after it.
  const Case cases[] = {
      {client_error::IoError{std::make_error_code(std::errc::operation_canceled)},
       std::make_error_code(std::errc::operation_canceled).message()},
      {client_error::HttpError{.message = "Couldn't connect to server"},
       "Couldn't connect to server"},
      {client_error::MiddlewareError{"interceptor failed"}, "Middleware: interceptor failed"},
      {RpcError{RpcError::ParseError{"Account from rpc"}},
       "parse error: expected Account from rpc"},
      {sdk::wire::Error{"missing field `slot`"}, "missing field `slot`"},
      {SignerError{SignerError::NoDeviceFound{}}, "no device found"},
      {sdk::TransactionError(sdk::TransactionErrorKind::kAccountInUse), "Account in use"},
      {client_error::CustomError{""}, "Custom: "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(to_string(c.error), c.expected);
    // An error made from a kind alone starts without a request.
    EXPECT_FALSE(c.error.request.has_value());
    // The request tag never shows in the text.
    Error tagged(c.error.kind, RpcMethod::kGetProgramAccounts);
    // Formatting through fmt must agree with to_string, so both are held to the same expected
    // text.
    EXPECT_EQ(fmt::format("{}", tagged), c.expected);
    EXPECT_EQ(tagged.request, RpcRequest(RpcMethod::kGetProgramAccounts));
  }
}

// The extra "data" member in the first input must not disturb the reading of the other two.
TEST(RpcErrorObjectTest, ReadsCodeAndMessageAndIgnoresTheRest) {
  auto read = [](const char* text) {
    return sdk::wire::read<RpcErrorObject>(boost::json::parse(text));
  };
  auto object = read(R"({"code":-32002,"message":"failed","data":{"logs":[]}})");
  // Stops the test here on failure, because the lines below dereference the result.
  ASSERT_TRUE(object.has_value());
  EXPECT_EQ(object->code, -32002);
  EXPECT_EQ(object->message, "failed");
  EXPECT_EQ(read(R"({"code":1})").error().message, "missing field `message`");
  // An array of one element is refused for its length, whereas the number 5 below is refused for
  // its type.
  EXPECT_EQ(read(R"([1])").error().message,
            "invalid length 1, expected struct RpcErrorObject with 2 elements");
  EXPECT_EQ(read("5").error().message, "invalid type: integer `5`, expected struct RpcErrorObject");
}

// An absent member is a valid reading with no value, so {} succeeds. A null in place of the whole
// object is still an error.
TEST(NodeUnhealthyErrorDataTest, SlotsBehindAreOptional) {
  auto read = [](const char* text) {
    return sdk::wire::read<NodeUnhealthyErrorData>(boost::json::parse(text));
  };
  EXPECT_EQ(read(R"({"numSlotsBehind":42})")->num_slots_behind, 42u);
  EXPECT_EQ(read(R"({})")->num_slots_behind, std::nullopt);
  EXPECT_EQ(read("null").error().message,
            "invalid type: null, expected struct NodeUnhealthyErrorData");
}

}  // namespace
}  // namespace rpc_client_api
