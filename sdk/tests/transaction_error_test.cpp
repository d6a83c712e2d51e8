#include "sdk/transaction_error.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "sdk/instruction_error.hpp"
#include "sdk/wire/parse.hpp"

namespace sdk {
namespace {

// One case per kind: the wire name, a wire form of the kind, and its display text as the chain
// defines it.
struct DisplayCase {
  std::string_view wire_name;
  std::string_view json;
  std::string_view text;
};

const std::vector<DisplayCase> kTransactionErrorTexts = {
    {"AccountInUse", R"("AccountInUse")", "Account in use"},
    {"AccountLoadedTwice", R"("AccountLoadedTwice")", "Account loaded twice"},
    {"AccountNotFound", R"("AccountNotFound")",
     "Attempt to debit an account but found no record of a prior credit."},
    {"ProgramAccountNotFound", R"("ProgramAccountNotFound")",
     "Attempt to load a program that does not exist"},
    {"InsufficientFundsForFee", R"("InsufficientFundsForFee")", "Insufficient funds for fee"},
    {"InvalidAccountForFee", R"("InvalidAccountForFee")",
     "This account may not be used to pay transaction fees"},
    {"AlreadyProcessed", R"("AlreadyProcessed")", "This transaction has already been processed"},
    {"BlockhashNotFound", R"("BlockhashNotFound")", "Blockhash not found"},
    {"InstructionError", R"({"InstructionError":[0,{"Custom":6001}]})",
     "Error processing Instruction 0: custom program error: 0x1771"},
    {"CallChainTooDeep", R"("CallChainTooDeep")", "Loader call chain is too deep"},
    {"MissingSignatureForFee", R"("MissingSignatureForFee")",
     "Transaction requires a fee but has no signature present"},
    {"InvalidAccountIndex", R"("InvalidAccountIndex")",
     "Transaction contains an invalid account reference"},
    {"SignatureFailure", R"("SignatureFailure")",
     "Transaction did not pass signature verification"},
    {"InvalidProgramForExecution", R"("InvalidProgramForExecution")",
     "This program may not be used for executing instructions"},
    {"SanitizeFailure", R"("SanitizeFailure")",
     "Transaction failed to sanitize accounts offsets correctly"},
    {"ClusterMaintenance", R"("ClusterMaintenance")",
     "Transactions are currently disabled due to cluster maintenance"},
    {"AccountBorrowOutstanding", R"("AccountBorrowOutstanding")",
     "Transaction processing left an account with an outstanding borrowed reference"},
    {"WouldExceedMaxBlockCostLimit", R"("WouldExceedMaxBlockCostLimit")",
     "Transaction would exceed max Block Cost Limit"},
    {"UnsupportedVersion", R"("UnsupportedVersion")", "Transaction version is unsupported"},
    {"InvalidWritableAccount", R"("InvalidWritableAccount")",
     "Transaction loads a writable account that cannot be written"},
    {"WouldExceedMaxAccountCostLimit", R"("WouldExceedMaxAccountCostLimit")",
     "Transaction would exceed max account limit within the block"},
    {"WouldExceedAccountDataBlockLimit", R"("WouldExceedAccountDataBlockLimit")",
     "Transaction would exceed account data limit within the block"},
    {"TooManyAccountLocks", R"("TooManyAccountLocks")", "Transaction locked too many accounts"},
    {"InvalidRentPayingAccount", R"("InvalidRentPayingAccount")",
     "Transaction leaves an account with a lower balance than rent-exempt minimum"},
    {"WouldExceedMaxVoteCostLimit", R"("WouldExceedMaxVoteCostLimit")",
     "Transaction would exceed max Vote Cost Limit"},
    {"WouldExceedAccountDataTotalLimit", R"("WouldExceedAccountDataTotalLimit")",
     "Transaction would exceed total account data limit"},
    {"DuplicateInstruction", R"({"DuplicateInstruction":3})",
     "Transaction contains a duplicate instruction (3) that is not allowed"},
    {"InsufficientFundsForRent", R"({"InsufficientFundsForRent":{"account_index":2}})",
     "Transaction results in an account (2) with insufficient funds for rent"},
    {"MaxLoadedAccountsDataSizeExceeded", R"("MaxLoadedAccountsDataSizeExceeded")",
     "Transaction exceeded max loaded accounts data size cap"},
    {"InvalidLoadedAccountsDataSizeLimit", R"("InvalidLoadedAccountsDataSizeLimit")",
     "LoadedAccountsDataSizeLimit set for transaction must be greater than 0."},
    {"ResanitizationNeeded", R"("ResanitizationNeeded")", "ResanitizationNeeded"},
    {"ProgramExecutionTemporarilyRestricted",
     R"({"ProgramExecutionTemporarilyRestricted":{"account_index":255}})",
     "Execution of the program referenced by account at index 255 is temporarily restricted."},
    {"UnbalancedTransaction", R"("UnbalancedTransaction")",
     "Sum of account balances before and after transaction do not match"},
    {"ProgramCacheHitMaxLimit", R"("ProgramCacheHitMaxLimit")", "Program cache hit max limit"},
    {"InvalidOpenIdSignature", R"("InvalidOpenIdSignature")", "Invalid OpenID signature"},
    {"InvalidOpenIdZKSignature", R"("InvalidOpenIdZKSignature")", "Invalid OpenID ZK signature"},
    {"SessionKeyExpired", R"("SessionKeyExpired")", "Signature session expired"},
    {"UnsupportedProgramUpdateInBatchedTransaction",
     R"("UnsupportedProgramUpdateInBatchedTransaction")",
     "Transaction either changed program or allocated more data which is not allowed in batched "
     "transaction"},
};

const std::vector<DisplayCase> kInstructionErrorTexts = {
    {"GenericError", R"("GenericError")", "generic instruction error"},
    {"InvalidArgument", R"("InvalidArgument")", "invalid program argument"},
    {"InvalidInstructionData", R"("InvalidInstructionData")", "invalid instruction data"},
    {"InvalidAccountData", R"("InvalidAccountData")", "invalid account data for instruction"},
    {"AccountDataTooSmall", R"("AccountDataTooSmall")", "account data too small for instruction"},
    {"InsufficientFunds", R"("InsufficientFunds")", "insufficient funds for instruction"},
    {"IncorrectProgramId", R"("IncorrectProgramId")", "incorrect program id for instruction"},
    {"MissingRequiredSignature", R"("MissingRequiredSignature")",
     "missing required signature for instruction"},
    {"AccountAlreadyInitialized", R"("AccountAlreadyInitialized")",
     "instruction requires an uninitialized account"},
    {"UninitializedAccount", R"("UninitializedAccount")",
     "instruction requires an initialized account"},
    {"UnbalancedInstruction", R"("UnbalancedInstruction")",
     "sum of account balances before and after instruction do not match"},
    {"ModifiedProgramId", R"("ModifiedProgramId")",
     "instruction illegally modified the program id of an account"},
    {"ExternalAccountLamportSpend", R"("ExternalAccountLamportSpend")",
     "instruction spent from the balance of an account it does not own"},
    {"ExternalAccountDataModified", R"("ExternalAccountDataModified")",
     "instruction modified data of an account it does not own"},
    {"ReadonlyLamportChange", R"("ReadonlyLamportChange")",
     "instruction changed the balance of a read-only account"},
    {"ReadonlyDataModified", R"("ReadonlyDataModified")",
     "instruction modified data of a read-only account"},
    {"DuplicateAccountIndex", R"("DuplicateAccountIndex")",
     "instruction contains duplicate accounts"},
    {"ExecutableModified", R"("ExecutableModified")",
     "instruction changed executable bit of an account"},
    {"RentEpochModified", R"("RentEpochModified")",
     "instruction modified rent epoch of an account"},
    {"NotEnoughAccountKeys", R"("NotEnoughAccountKeys")",
     "insufficient account keys for instruction"},
    {"AccountDataSizeChanged", R"("AccountDataSizeChanged")",
     "program other than the account's owner changed the size of the account data"},
    {"AccountNotExecutable", R"("AccountNotExecutable")",
     "instruction expected an executable account"},
    {"AccountBorrowFailed", R"("AccountBorrowFailed")",
     "instruction tries to borrow reference for an account which is already borrowed"},
    {"AccountBorrowOutstanding", R"("AccountBorrowOutstanding")",
     "instruction left account with an outstanding borrowed reference"},
    {"DuplicateAccountOutOfSync", R"("DuplicateAccountOutOfSync")",
     "instruction modifications of multiply-passed account differ"},
    {"Custom", R"({"Custom":6001})", "custom program error: 0x1771"},
    {"InvalidError", R"("InvalidError")", "program returned invalid error code"},
    {"ExecutableDataModified", R"("ExecutableDataModified")",
     "instruction changed executable accounts data"},
    {"ExecutableLamportChange", R"("ExecutableLamportChange")",
     "instruction changed the balance of an executable account"},
    {"ExecutableAccountNotRentExempt", R"("ExecutableAccountNotRentExempt")",
     "executable accounts must be rent exempt"},
    {"UnsupportedProgramId", R"("UnsupportedProgramId")", "Unsupported program id"},
    {"CallDepth", R"("CallDepth")", "Cross-program invocation call depth too deep"},
    {"MissingAccount", R"("MissingAccount")", "An account required by the instruction is missing"},
    {"ReentrancyNotAllowed", R"("ReentrancyNotAllowed")",
     "Cross-program invocation reentrancy not allowed for this instruction"},
    {"MaxSeedLengthExceeded", R"("MaxSeedLengthExceeded")",
     "Length of the seed is too long for address generation"},
    {"InvalidSeeds", R"("InvalidSeeds")", "Provided seeds do not result in a valid address"},
    {"InvalidRealloc", R"("InvalidRealloc")", "Failed to reallocate account data"},
    {"ComputationalBudgetExceeded", R"("ComputationalBudgetExceeded")",
     "Computational budget exceeded"},
    {"PrivilegeEscalation", R"("PrivilegeEscalation")",
     "Cross-program invocation with unauthorized signer or writable account"},
    {"ProgramEnvironmentSetupFailure", R"("ProgramEnvironmentSetupFailure")",
     "Failed to create program execution environment"},
    {"ProgramFailedToComplete", R"("ProgramFailedToComplete")", "Program failed to complete"},
    {"ProgramFailedToCompile", R"("ProgramFailedToCompile")", "Program failed to compile"},
    {"Immutable", R"("Immutable")", "Account is immutable"},
    {"IncorrectAuthority", R"("IncorrectAuthority")", "Incorrect authority provided"},
    {"BorshIoError", R"({"BorshIoError":"unexpected length"})",
     "Failed to serialize or deserialize account data: unexpected length"},
    {"AccountNotRentExempt", R"("AccountNotRentExempt")",
     "An account does not have enough lamports to be rent-exempt"},
    {"InvalidAccountOwner", R"("InvalidAccountOwner")", "Invalid account owner"},
    {"ArithmeticOverflow", R"("ArithmeticOverflow")", "Program arithmetic overflowed"},
    {"UnsupportedSysvar", R"("UnsupportedSysvar")", "Unsupported sysvar"},
    {"IllegalOwner", R"("IllegalOwner")", "Provided owner is not allowed"},
    {"MaxAccountsDataAllocationsExceeded", R"("MaxAccountsDataAllocationsExceeded")",
     "Accounts data allocations exceeded the maximum allowed per transaction"},
    {"MaxAccountsExceeded", R"("MaxAccountsExceeded")", "Max accounts exceeded"},
    {"MaxInstructionTraceLengthExceeded", R"("MaxInstructionTraceLengthExceeded")",
     "Max instruction trace length exceeded"},
    {"BuiltinProgramsMustConsumeComputeUnits", R"("BuiltinProgramsMustConsumeComputeUnits")",
     "Builtin programs must consume compute units"},
};

template <typename Error>
void expect_every_kind_displays(const std::vector<DisplayCase>& cases, std::size_t kinds) {
  std::set<std::string_view> seen;
  for (const DisplayCase& expected : cases) {
    const wire::Result<Error> error = wire::parse_as<Error>(expected.json);
    ASSERT_TRUE(error.has_value()) << expected.json << ": " << error.error();
    EXPECT_EQ(error->wire_name(), expected.wire_name);
    EXPECT_EQ(to_string(*error), expected.text) << expected.json;
    EXPECT_EQ(fmt::format("{}", *error), expected.text);
    seen.insert(error->wire_name());
  }
  EXPECT_EQ(seen.size(), kinds);
}

TEST(TransactionErrorTest, EveryKindDisplaysItsText) {
  expect_every_kind_displays<TransactionError>(kTransactionErrorTexts, kTransactionErrorKindCount);
}

TEST(InstructionErrorTest, EveryKindDisplaysItsText) {
  expect_every_kind_displays<InstructionError>(kInstructionErrorTexts, kInstructionErrorKindCount);
}

TEST(InstructionErrorTest, CustomCodesPrintInLowerCaseHexadecimal) {
  EXPECT_EQ(to_string(InstructionError::custom(0)), "custom program error: 0x0");
  EXPECT_EQ(to_string(InstructionError::custom(0xABCDEF)), "custom program error: 0xabcdef");
  EXPECT_EQ(to_string(InstructionError::custom(4294967295U)), "custom program error: 0xffffffff");
  EXPECT_EQ(to_string(InstructionError::borsh_io_error("")),
            "Failed to serialize or deserialize account data: ");
}

TEST(TransactionErrorTest, ReadsEachShapeOfData) {
  const std::vector<std::pair<std::string_view, TransactionError>> cases = {
      {R"("AccountInUse")", TransactionError(TransactionErrorKind::kAccountInUse)},
      {R"({"AccountInUse":null})", TransactionError(TransactionErrorKind::kAccountInUse)},
      {R"({"InstructionError":[0,{"Custom":6001}]})",
       TransactionError::instruction_error(0, InstructionError::custom(6001))},
      {R"({"InstructionError":[255,{"GenericError":null}]})",
       TransactionError::instruction_error(255, InstructionError())},
      {R"({"InstructionError":[1,{"BorshIoError":"x"}]})",
       TransactionError::instruction_error(1, InstructionError::borsh_io_error("x"))},
      {R"({"DuplicateInstruction":7})", TransactionError::duplicate_instruction(7)},
      {R"({"InsufficientFundsForRent":{"account_index":2,"other":1}})",
       TransactionError::insufficient_funds_for_rent(2)},
      {R"({"ProgramExecutionTemporarilyRestricted":{"account_index":3}})",
       TransactionError::program_execution_temporarily_restricted(3)},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(wire::parse_as<TransactionError>(text), expected) << text;
  }
}

TEST(TransactionErrorTest, RefusesMisshapenWireForms) {
  std::string all_names;
  for (const DisplayCase& kind : kTransactionErrorTexts) {
    all_names += fmt::format("{}`{}`", all_names.empty() ? "" : ", ", kind.wire_name);
  }
  const std::vector<std::pair<std::string_view, std::string>> cases = {
      {R"({"InsufficientFundsForRent":{"accountIndex":2}})", "missing field `account_index`"},
      {R"({"InsufficientFundsForRent":[2]})", "invalid type: sequence, expected struct variant"},
      {R"("InsufficientFundsForRent")", "invalid type: unit variant, expected struct variant"},
      {R"({"InstructionError":[0]})",
       "invalid length 1, expected tuple variant TransactionError::InstructionError with 2 "
       "elements"},
      {R"({"InstructionError":[0,"GenericError",1]})",
       "invalid length 3, expected fewer elements in array"},
      {R"({"InstructionError":[]})",
       "invalid type: null, expected tuple variant TransactionError::InstructionError"},
      {R"({"InstructionError":{"index":0}})", "invalid type: map, expected tuple variant"},
      {R"("InstructionError")", "invalid type: unit variant, expected tuple variant"},
      {R"({"InstructionError":[256,"GenericError"]})", "invalid value: integer `256`, expected u8"},
      {R"({"InstructionError":[0,{"Custom":4294967296}]})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"InstructionError":[0,"Custom"]})",
       "invalid type: unit variant, expected newtype variant"},
      {R"({"InstructionError":[0,"NoSuchError"]})",
       "unknown variant `NoSuchError`, expected one of `GenericError`, `InvalidArgument`, "
       "`InvalidInstructionData`, `InvalidAccountData`, `AccountDataTooSmall`, "
       "`InsufficientFunds`, `IncorrectProgramId`, `MissingRequiredSignature`, "
       "`AccountAlreadyInitialized`, `UninitializedAccount`, `UnbalancedInstruction`, "
       "`ModifiedProgramId`, `ExternalAccountLamportSpend`, `ExternalAccountDataModified`, "
       "`ReadonlyLamportChange`, `ReadonlyDataModified`, `DuplicateAccountIndex`, "
       "`ExecutableModified`, `RentEpochModified`, `NotEnoughAccountKeys`, "
       "`AccountDataSizeChanged`, `AccountNotExecutable`, `AccountBorrowFailed`, "
       "`AccountBorrowOutstanding`, `DuplicateAccountOutOfSync`, `Custom`, `InvalidError`, "
       "`ExecutableDataModified`, `ExecutableLamportChange`, `ExecutableAccountNotRentExempt`, "
       "`UnsupportedProgramId`, `CallDepth`, `MissingAccount`, `ReentrancyNotAllowed`, "
       "`MaxSeedLengthExceeded`, `InvalidSeeds`, `InvalidRealloc`, "
       "`ComputationalBudgetExceeded`, `PrivilegeEscalation`, "
       "`ProgramEnvironmentSetupFailure`, `ProgramFailedToComplete`, `ProgramFailedToCompile`, "
       "`Immutable`, `IncorrectAuthority`, `BorshIoError`, `AccountNotRentExempt`, "
       "`InvalidAccountOwner`, `ArithmeticOverflow`, `UnsupportedSysvar`, `IllegalOwner`, "
       "`MaxAccountsDataAllocationsExceeded`, `MaxAccountsExceeded`, "
       "`MaxInstructionTraceLengthExceeded`, `BuiltinProgramsMustConsumeComputeUnits`"},
      {R"({"DuplicateInstruction":"1"})", R"(invalid type: string "1", expected u8)"},
      {R"({"AccountInUse":1})", "invalid type: integer `1`, expected unit"},
      {R"({"AccountInUse":[]})", "invalid type: sequence, expected unit"},
      {R"({})", "invalid value: map, expected map with a single key"},
      {R"({"AccountInUse":null,"AccountLoadedTwice":null})",
       "invalid value: map, expected map with a single key"},
      {"5", "invalid type: integer `5`, expected string or map"},
      {R"(["AccountInUse"])", "invalid type: sequence, expected string or map"},
      {R"("accountInUse")", "unknown variant `accountInUse`, expected one of " + all_names},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(wire::parse_as<TransactionError>(text).error().message, expected) << text;
  }
}

}  // namespace
}  // namespace sdk
