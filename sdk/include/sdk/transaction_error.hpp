/*
 * Models the failure of a whole transaction as a kind, a one-byte index and a nested
 * InstructionError. As with instruction errors, a single macro list gives the enum its members and
 * pairs each wire name with its display text. Values are made by the constructor, by four
 * factories for the kinds that carry data, or by the JSON reader; RpcSimulateTransactionResult
 * holds one as its optional err field. For display, to_string fills the index and the nested
 * error's text into the kind's text, and the fmt formatter goes through it.
 */
#pragma once

// The chain's reasons why a transaction failed.

#include <fmt/format.h>

#include <boost/json/value.hpp>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

#include "sdk/instruction_error.hpp"
#include "sdk/wire/reader.hpp"

// Every kind in wire order: X(wire name, display text). "{}" in a text stands for a carried
// number; InstructionError carries the instruction index and the instruction's own error.
#define SDK_TRANSACTION_ERROR_KINDS(X)                                                             \
  X(AccountInUse, "Account in use")                                                                \
  X(AccountLoadedTwice, "Account loaded twice")                                                    \
  X(AccountNotFound, "Attempt to debit an account but found no record of a prior credit.")         \
  X(ProgramAccountNotFound, "Attempt to load a program that does not exist")                       \
  X(InsufficientFundsForFee, "Insufficient funds for fee")                                         \
  X(InvalidAccountForFee, "This account may not be used to pay transaction fees")                  \
  X(AlreadyProcessed, "This transaction has already been processed")                               \
  X(BlockhashNotFound, "Blockhash not found")                                                      \
  X(InstructionError, "Error processing Instruction {}: {}")                                       \
  X(CallChainTooDeep, "Loader call chain is too deep")                                             \
  X(MissingSignatureForFee, "Transaction requires a fee but has no signature present")             \
  X(InvalidAccountIndex, "Transaction contains an invalid account reference")                      \
  X(SignatureFailure, "Transaction did not pass signature verification")                           \
  X(InvalidProgramForExecution, "This program may not be used for executing instructions")         \
  X(SanitizeFailure, "Transaction failed to sanitize accounts offsets correctly")                  \
  X(ClusterMaintenance, "Transactions are currently disabled due to cluster maintenance")          \
  X(AccountBorrowOutstanding,                                                                      \
    "Transaction processing left an account with an outstanding borrowed reference")               \
  X(WouldExceedMaxBlockCostLimit, "Transaction would exceed max Block Cost Limit")                 \
  X(UnsupportedVersion, "Transaction version is unsupported")                                      \
  X(InvalidWritableAccount, "Transaction loads a writable account that cannot be written")         \
  X(WouldExceedMaxAccountCostLimit, "Transaction would exceed max account limit within the block") \
  X(WouldExceedAccountDataBlockLimit,                                                              \
    "Transaction would exceed account data limit within the block")                                \
  X(TooManyAccountLocks, "Transaction locked too many accounts")                                   \
  X(InvalidRentPayingAccount,                                                                      \
    "Transaction leaves an account with a lower balance than rent-exempt minimum")                 \
  X(WouldExceedMaxVoteCostLimit, "Transaction would exceed max Vote Cost Limit")                   \
  X(WouldExceedAccountDataTotalLimit, "Transaction would exceed total account data limit")         \
  X(DuplicateInstruction, "Transaction contains a duplicate instruction ({}) that is not allowed") \
  X(InsufficientFundsForRent,                                                                      \
    "Transaction results in an account ({}) with insufficient funds for rent")                     \
  X(MaxLoadedAccountsDataSizeExceeded, "Transaction exceeded max loaded accounts data size cap")   \
  X(InvalidLoadedAccountsDataSizeLimit,                                                            \
    "LoadedAccountsDataSizeLimit set for transaction must be greater than 0.")                     \
  X(ResanitizationNeeded, "ResanitizationNeeded")                                                  \
  X(ProgramExecutionTemporarilyRestricted,                                                         \
    "Execution of the program referenced by account at index {} is temporarily restricted.")       \
  X(UnbalancedTransaction, "Sum of account balances before and after transaction do not match")    \
  X(ProgramCacheHitMaxLimit, "Program cache hit max limit")                                        \
  X(InvalidOpenIdSignature, "Invalid OpenID signature")                                            \
  X(InvalidOpenIdZKSignature, "Invalid OpenID ZK signature")                                       \
  X(SessionKeyExpired, "Signature session expired")                                                \
  X(UnsupportedProgramUpdateInBatchedTransaction,                                                  \
    "Transaction either changed program or allocated more data which is not allowed in batched "   \
    "transaction")

namespace sdk {

// Numbered from 0 in list order: kInstructionError is 8, kDuplicateInstruction 26,
// kInsufficientFundsForRent 27, kProgramExecutionTemporarilyRestricted 31 and the last kind 37. A
// new entry anywhere but at the end shifts the numbers after it.
enum class TransactionErrorKind : std::uint8_t {
// Pasting k in front also keeps the enumerator kInstructionError apart from the class
// InstructionError, which shares its wire name. The text argument is unused in this expansion.
#define SDK_TRANSACTION_ERROR_KIND(name, text) k##name,
  SDK_TRANSACTION_ERROR_KINDS(SDK_TRANSACTION_ERROR_KIND)
#undef SDK_TRANSACTION_ERROR_KIND
};

// Must be kept equal to the number of list entries by hand, since nothing here computes it. Listed
// kinds have the values 0 to 37.
inline constexpr std::size_t kTransactionErrorKindCount = 38;

// The kind decides what the other two members mean, and the accessors return them without checking
// it. An index() of 0 is therefore ambiguous on its own: it may be the first instruction, the
// first account, or simply the default of a kind that carries no index.
class TransactionError {
 public:
  using Kind = TransactionErrorKind;

  // Kinds that carry data get it from the factories below; built from the kind alone they carry
  // index 0 (and GenericError).
  constexpr explicit TransactionError(Kind kind = Kind::kAccountInUse) : kind_(kind) {}
  // Combines the position of the failing instruction, counted from 0, with its own reason. For
  // index 0 and a custom code of 6001 the display text is "Error processing Instruction 0: custom
  // program error: 0x1771". The error is taken by value, so a text inside it can be moved in.
  [[nodiscard]] static TransactionError instruction_error(std::uint8_t index,
                                                          InstructionError error);
  // The index is that of an instruction, unlike in the two factories below, which take the index
  // of an account.
  [[nodiscard]] static TransactionError duplicate_instruction(std::uint8_t index);
  // The account is given by its position, not by its key. Index 3 reads as "Transaction results in
  // an account (3) with insufficient funds for rent".
  [[nodiscard]] static TransactionError insufficient_funds_for_rent(std::uint8_t account_index);
  // Stores an account index as well: the program is identified through the account that refers to
  // it, not through an instruction.
  [[nodiscard]] static TransactionError program_execution_temporarily_restricted(
      std::uint8_t account_index);

  // Check this before index() or instruction(). For kInstructionError the detailed reason is one
  // level down, in instruction().kind().
  [[nodiscard]] Kind kind() const { return kind_; }
  // The instruction index of kInstructionError and kDuplicateInstruction, or the account index
  // of kInsufficientFundsForRent and kProgramExecutionTemporarilyRestricted.
  [[nodiscard]] std::uint8_t index() const { return index_; }
  // The failure of the instruction at index(), for kInstructionError.
  [[nodiscard]] const InstructionError& instruction() const { return instruction_; }
  // The enumerator without its k, such as "BlockhashNotFound". For kInstructionError it is just
  // "InstructionError"; the name of the inner failure comes from instruction().wire_name().
  [[nodiscard]] std::string_view wire_name() const;

  // Includes the index and the nested error with its code and text, so the same custom code from
  // instructions 0 and 1 gives unequal errors. Compare kind() where such details don't matter.
  friend bool operator==(const TransactionError&, const TransactionError&) = default;

 private:
  // Set by the constructor, which falls back to kAccountInUse. A default-constructed object is
  // thus a real failure and can't stand for success; the simulation result expresses that with an
  // empty optional.
  Kind kind_;
  // One field serves both instruction and account indexes, with the kind telling them apart. A
  // byte limits it to 0 to 255.
  std::uint8_t index_ = 0;
  // Present in every TransactionError and left at kGenericError unless set, so finding that value
  // here doesn't show that an instruction failed. instruction() returns a reference into this
  // object, valid no longer than the object itself.
  InstructionError instruction_;
};

// The display text, e.g. "Error processing Instruction 0: custom program error: 0x1771".
[[nodiscard]] std::string to_string(const TransactionError& error);
// Makes the error printable by stream-based code, including test failure messages; a file that
// uses it needs the full stream header, as <iosfwd> just declares the type.
std::ostream& operator<<(std::ostream& out, const TransactionError& error);

}  // namespace sdk

namespace sdk::wire {

// A kind that carries nothing is its wire name, or a single-key object holding null. The others
// are single-key objects: {"InstructionError": [index, instruction error]},
// {"DuplicateInstruction": index}, {"InsufficientFundsForRent": {"account_index": index}} and
// likewise ProgramExecutionTemporarilyRestricted.
template <>
struct Reader<TransactionError> {
  // {"InstructionError": [2, {"Custom": 1}]} gives kInstructionError with index() 2 and a nested
  // kCustom of code 1; the second element has the forms described at Reader<InstructionError>. The
  // rent and restriction kinds wrap their index in an object whose key is spelled account_index,
  // in snake case, unlike the camel-case keys of the simulation records. Malformed input shows up
  // in the Result.
  [[nodiscard]] static Result<TransactionError> read(const boost::json::value& json);
};

}  // namespace sdk::wire

// Takes the format options of strings, so a width or alignment applies to the complete message,
// nested error included, and not to its parts.
template <>
struct fmt::formatter<sdk::TransactionError> : fmt::formatter<std::string_view> {
  // Const, as fmt calls it on a formatter whose options were already parsed; those options sit in
  // the base class.
  template <typename FormatContext>
  auto format(const sdk::TransactionError& error, FormatContext& ctx) const -> decltype(ctx.out()) {
    // The string made by to_string lasts until this return expression is done, which covers the
    // base's use of the view onto it. Splitting the call must keep the string in a named variable.
    return fmt::formatter<std::string_view>::format(sdk::to_string(error), ctx);
  }
};
