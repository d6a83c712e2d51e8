#include "sdk/simulate_transaction_result.hpp"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sdk/wire/parse.hpp"
#include "test_support/keys.hpp"

namespace sdk {
namespace {

const std::string kAccount = R"({"lamports":1,"data":"","owner":")" + test_support::key_text(103) +
                             R"(","executable":false,"rentEpoch":2})";

TEST(SimulateTransactionResultTest, EmptyObjectAndNullsReadAsNone) {
  EXPECT_EQ(wire::parse_as<RpcSimulateTransactionResult>("{}"), RpcSimulateTransactionResult{});
  EXPECT_EQ(wire::parse_as<RpcSimulateTransactionResult>(
                R"({"err":null,"logs":null,"accounts":null,"unitsConsumed":null,)"
                R"("returnData":null,"innerInstructions":null,"replacementBlockhash":null})"),
            RpcSimulateTransactionResult{});
  EXPECT_EQ(wire::parse_as<RpcSimulateTransactionResult>("[null,null,null,null,null,null,null]"),
            RpcSimulateTransactionResult{});
}

TEST(SimulateTransactionResultTest, ReadsEveryField) {
  const std::string text =
      R"({"err":{"InstructionError":[0,{"Custom":6001}]},"logs":["a","b"],)"
      R"("accounts":[null,)" +
      kAccount +
      R"(,null],"unitsConsumed":1400,)"
      R"("returnData":{"programId":"P","data":["AQ==","base64"]},)"
      R"("innerInstructions":[{"index":0,"instructions":[)"
      R"({"programIdIndex":2,"accounts":[0,1],"data":"3Bxs","stackHeight":2}]}],)"
      R"("replacementBlockhash":{"blockhash":"H","lastValidBlockHeight":9},"extra":true})";
  const wire::Result<RpcSimulateTransactionResult> result =
      wire::parse_as<RpcSimulateTransactionResult>(text);
  ASSERT_TRUE(result.has_value()) << result.error();

  EXPECT_EQ(result->err, TransactionError::instruction_error(0, InstructionError::custom(6001)));
  EXPECT_EQ(result->logs, (std::vector<std::string>{"a", "b"}));
  ASSERT_TRUE(result->accounts.has_value());
  ASSERT_EQ(result->accounts->size(), 3U);
  EXPECT_EQ((*result->accounts)[0], std::nullopt);
  EXPECT_EQ((*result->accounts)[1], wire::parse_as<UiAccount>(kAccount).value());
  EXPECT_EQ((*result->accounts)[2], std::nullopt);
  EXPECT_EQ(result->units_consumed, 1400U);
  EXPECT_EQ(result->return_data,
            (UiTransactionReturnData{"P", {"AQ==", UiReturnDataEncoding::kBase64}}));
  const UiInstruction compiled{UiCompiledInstruction{2, {0, 1}, "3Bxs", 2}};
  EXPECT_EQ(result->inner_instructions, (std::vector<UiInnerInstructions>{{0, {compiled}}}));
  EXPECT_EQ(result->replacement_blockhash, (RpcBlockhash{"H", 9}));
}

TEST(SimulateTransactionResultTest, ReportsRecordErrors) {
  const std::vector<std::pair<std::string_view, std::string_view>> cases = {
      {"[null,null,null,null,null,null]",
       "invalid length 6, expected struct RpcSimulateTransactionResult with 7 elements"},
      {"1", "invalid type: integer `1`, expected struct RpcSimulateTransactionResult"},
      {R"({"err":"Nope"})",
       "unknown variant `Nope`, expected one of `AccountInUse`, `AccountLoadedTwice`, "
       "`AccountNotFound`, `ProgramAccountNotFound`, `InsufficientFundsForFee`, "
       "`InvalidAccountForFee`, `AlreadyProcessed`, `BlockhashNotFound`, `InstructionError`, "
       "`CallChainTooDeep`, `MissingSignatureForFee`, `InvalidAccountIndex`, `SignatureFailure`, "
       "`InvalidProgramForExecution`, `SanitizeFailure`, `ClusterMaintenance`, "
       "`AccountBorrowOutstanding`, `WouldExceedMaxBlockCostLimit`, `UnsupportedVersion`, "
       "`InvalidWritableAccount`, `WouldExceedMaxAccountCostLimit`, "
       "`WouldExceedAccountDataBlockLimit`, `TooManyAccountLocks`, `InvalidRentPayingAccount`, "
       "`WouldExceedMaxVoteCostLimit`, `WouldExceedAccountDataTotalLimit`, "
       "`DuplicateInstruction`, `InsufficientFundsForRent`, `MaxLoadedAccountsDataSizeExceeded`, "
       "`InvalidLoadedAccountsDataSizeLimit`, `ResanitizationNeeded`, "
       "`ProgramExecutionTemporarilyRestricted`, `UnbalancedTransaction`, "
       "`ProgramCacheHitMaxLimit`, `InvalidOpenIdSignature`, `InvalidOpenIdZKSignature`, "
       "`SessionKeyExpired`, `UnsupportedProgramUpdateInBatchedTransaction`"},
      {R"({"logs":"a"})", R"(invalid type: string "a", expected a sequence)"},
      {R"({"accounts":[1]})", "invalid type: integer `1`, expected struct UiAccount"},
      {R"({"returnData":{"programId":"P","data":["AQ=="]}})",
       "invalid length 1, expected a tuple of size 2"},
      {R"({"returnData":{"programId":"P","data":["AQ==","base58"]}})",
       "unknown variant `base58`, expected `base64`"},
      {R"({"returnData":["P"]})",
       "invalid length 1, expected struct UiTransactionReturnData with 2 elements"},
      {R"({"returnData":{"data":["AQ==","base64"]}})", "missing field `programId`"},
      {R"({"innerInstructions":[[0]]})",
       "invalid length 1, expected struct UiInnerInstructions with 2 elements"},
      {R"({"innerInstructions":[{"index":0,"instructions":[{"programIdIndex":0}]}]})",
       "data did not match any variant of untagged enum UiInstruction"},
      {R"({"replacementBlockhash":["H"]})",
       "invalid length 1, expected struct RpcBlockhash with 2 elements"},
      {R"({"replacementBlockhash":{"blockhash":"H"}})", "missing field `lastValidBlockHeight`"},
      {R"({"unitsConsumed":1,"unitsConsumed":2})", "duplicate field `unitsConsumed`"},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(wire::parse_as<RpcSimulateTransactionResult>(text).error().message, expected) << text;
  }
}

TEST(UiInstructionTest, ResolvesTheThreeShapes) {
  const UiInstruction compiled{UiCompiledInstruction{3, {1, 2}, "d", std::nullopt}};
  const std::string note_program = test_support::key_text(102);
  const UiInstruction parsed{UiParsedInstruction{
      ParsedInstruction{"note-demo", note_program, boost::json::parse(R"({"note":"hi"})"), 1}}};
  const UiInstruction partial{
      UiParsedInstruction{UiPartiallyDecodedInstruction{"Prog", {"A", "B"}, "d", std::nullopt}}};
  const std::vector<std::pair<std::string, UiInstruction>> cases = {
      {R"({"programIdIndex":3,"accounts":[1,2],"data":"d"})", compiled},
      // Compiled wins even beside a programId.
      {R"({"programId":"Prog","programIdIndex":3,"accounts":[1,2],"data":"d"})", compiled},
      {R"({"program":"note-demo","programId":")" + note_program +
           R"(","parsed":{"note":"hi"},"stackHeight":1})",
       parsed},
      {R"({"programId":"Prog","accounts":["A","B"],"data":"d"})", partial},
      // Accounts by key fail the compiled form, whatever programIdIndex says.
      {R"({"programIdIndex":3,"programId":"Prog","accounts":["A","B"],"data":"d"})", partial},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(wire::parse_as<UiInstruction>(text), expected) << text;
  }
  EXPECT_EQ(wire::parse_as<UiParsedInstruction>(R"({"programIdIndex":3,"accounts":[1],"data":""})")
                .error()
                .message,
            "data did not match any variant of untagged enum UiParsedInstruction");
  EXPECT_EQ(wire::parse_as<UiInstruction>(R"({"programIdIndex":3,"accounts":["A"],"data":""})")
                .error()
                .message,
            "data did not match any variant of untagged enum UiInstruction");
}

}  // namespace
}  // namespace sdk
