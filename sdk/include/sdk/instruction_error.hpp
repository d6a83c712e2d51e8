/*
 * Models the failure of a single instruction as a kind plus the little data some kinds carry. One
 * macro list is the source of the kinds: expanding it yields the enum, and each entry also holds
 * the wire name and display text that belong to the kind. Values come from the constructor, the
 * two factories or the JSON reader, and are turned into text by to_string, which the fmt formatter
 * calls. TransactionError embeds this type for failures that belong to one instruction, so its
 * text and its equality build on what is defined here.
 */
#pragma once

// The chain's reasons why one instruction of a transaction failed.

#include <fmt/format.h>

#include <boost/json/value.hpp>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

#include "sdk/wire/reader.hpp"

// Every kind in wire order: X(wire name, display text). "{}" in a text stands for the carried
// value (the code of Custom, the text of BorshIoError).
#define SDK_INSTRUCTION_ERROR_KINDS(X)                                                            \
  X(GenericError, "generic instruction error")                                                    \
  X(InvalidArgument, "invalid program argument")                                                  \
  X(InvalidInstructionData, "invalid instruction data")                                           \
  X(InvalidAccountData, "invalid account data for instruction")                                   \
  X(AccountDataTooSmall, "account data too small for instruction")                                \
  X(InsufficientFunds, "insufficient funds for instruction")                                      \
  X(IncorrectProgramId, "incorrect program id for instruction")                                   \
  X(MissingRequiredSignature, "missing required signature for instruction")                       \
  X(AccountAlreadyInitialized, "instruction requires an uninitialized account")                   \
  X(UninitializedAccount, "instruction requires an initialized account")                          \
  X(UnbalancedInstruction, "sum of account balances before and after instruction do not match")   \
  X(ModifiedProgramId, "instruction illegally modified the program id of an account")             \
  X(ExternalAccountLamportSpend,                                                                  \
    "instruction spent from the balance of an account it does not own")                           \
  X(ExternalAccountDataModified, "instruction modified data of an account it does not own")       \
  X(ReadonlyLamportChange, "instruction changed the balance of a read-only account")              \
  X(ReadonlyDataModified, "instruction modified data of a read-only account")                     \
  X(DuplicateAccountIndex, "instruction contains duplicate accounts")                             \
  X(ExecutableModified, "instruction changed executable bit of an account")                       \
  X(RentEpochModified, "instruction modified rent epoch of an account")                           \
  X(NotEnoughAccountKeys, "insufficient account keys for instruction")                            \
  X(AccountDataSizeChanged,                                                                       \
    "program other than the account's owner changed the size of the account data")                \
  X(AccountNotExecutable, "instruction expected an executable account")                           \
  X(AccountBorrowFailed,                                                                          \
    "instruction tries to borrow reference for an account which is already borrowed")             \
  X(AccountBorrowOutstanding, "instruction left account with an outstanding borrowed reference")  \
  X(DuplicateAccountOutOfSync, "instruction modifications of multiply-passed account differ")     \
  X(Custom, "custom program error: {:#x}")                                                        \
  X(InvalidError, "program returned invalid error code")                                          \
  X(ExecutableDataModified, "instruction changed executable accounts data")                       \
  X(ExecutableLamportChange, "instruction changed the balance of an executable account")          \
  X(ExecutableAccountNotRentExempt, "executable accounts must be rent exempt")                    \
  X(UnsupportedProgramId, "Unsupported program id")                                               \
  X(CallDepth, "Cross-program invocation call depth too deep")                                    \
  X(MissingAccount, "An account required by the instruction is missing")                          \
  X(ReentrancyNotAllowed, "Cross-program invocation reentrancy not allowed for this instruction") \
  X(MaxSeedLengthExceeded, "Length of the seed is too long for address generation")               \
  X(InvalidSeeds, "Provided seeds do not result in a valid address")                              \
  X(InvalidRealloc, "Failed to reallocate account data")                                          \
  X(ComputationalBudgetExceeded, "Computational budget exceeded")                                 \
  X(PrivilegeEscalation, "Cross-program invocation with unauthorized signer or writable account") \
  X(ProgramEnvironmentSetupFailure, "Failed to create program execution environment")             \
  X(ProgramFailedToComplete, "Program failed to complete")                                        \
  X(ProgramFailedToCompile, "Program failed to compile")                                          \
  X(Immutable, "Account is immutable")                                                            \
  X(IncorrectAuthority, "Incorrect authority provided")                                           \
  X(BorshIoError, "Failed to serialize or deserialize account data: {}")                          \
  X(AccountNotRentExempt, "An account does not have enough lamports to be rent-exempt")           \
  X(InvalidAccountOwner, "Invalid account owner")                                                 \
  X(ArithmeticOverflow, "Program arithmetic overflowed")                                          \
  X(UnsupportedSysvar, "Unsupported sysvar")                                                      \
  X(IllegalOwner, "Provided owner is not allowed")                                                \
  X(MaxAccountsDataAllocationsExceeded,                                                           \
    "Accounts data allocations exceeded the maximum allowed per transaction")                     \
  X(MaxAccountsExceeded, "Max accounts exceeded")                                                 \
  X(MaxInstructionTraceLengthExceeded, "Max instruction trace length exceeded")                   \
  X(BuiltinProgramsMustConsumeComputeUnits, "Builtin programs must consume compute units")

namespace sdk {

// Values follow the list's order from 0, so kGenericError is 0, kCustom is 25, kBorshIoError is 44
// and the last kind is 53. Inserting or moving an entry renumbers all that come after it. One byte
// leaves ample room for more kinds.
enum class InstructionErrorKind : std::uint8_t {
// Keeps the wire name and prefixes it with k, so the entry Custom becomes kCustom; the display
// text is dropped here. The helper macro is undefined after use, while the list itself stays
// defined for files that include this header and need the names or texts.
#define SDK_INSTRUCTION_ERROR_KIND(name, text) k##name,
  SDK_INSTRUCTION_ERROR_KINDS(SDK_INSTRUCTION_ERROR_KIND)
#undef SDK_INSTRUCTION_ERROR_KIND
};

// Written by hand, not derived from the list, so it has to change together with it. A number
// converts to a listed kind when it is below this count, that is from 0 to 53.
inline constexpr std::size_t kInstructionErrorKindCount = 54;

// A plain value type that keeps the kind, code and text side by side instead of in a variant. The
// accessors don't check the kind: custom_code() gives 0 and borsh_io_text() an empty string on an
// error built from a kind alone, so look at kind() before giving either a meaning.
class InstructionError {
 public:
  using Kind = InstructionErrorKind;

  // Kinds that carry data get it from the factories below; built from the kind alone they carry
  // code 0 or an empty text.
  constexpr explicit InstructionError(Kind kind = Kind::kGenericError) : kind_(kind) {}
  // For kCustom, whose number is defined by the failing program and not by the chain. A code of
  // 6001 is displayed in hexadecimal with a prefix, as 0x1771, because the list's text formats it
  // with {:#x}.
  [[nodiscard]] static InstructionError custom(std::uint32_t code);
  // For kBorshIoError. The text is taken by value, so a caller that no longer needs its string can
  // move it in.
  [[nodiscard]] static InstructionError borsh_io_error(std::string text);

  // Tells which of the carried values applies, if any. A switch over it needs a new case when the
  // list grows.
  [[nodiscard]] Kind kind() const { return kind_; }
  // The program's own error code of kCustom.
  [[nodiscard]] std::uint32_t custom_code() const { return code_; }
  // The text of kBorshIoError.
  [[nodiscard]] const std::string& borsh_io_text() const { return text_; }
  // The name used in JSON, which is the enumerator without its leading k: kInvalidSeeds goes by
  // "InvalidSeeds". It names the kind alone and leaves out a carried code or text; to_string
  // includes them.
  [[nodiscard]] std::string_view wire_name() const;

  // Compares the kind, the code and the text, so two kCustom errors with codes 1 and 2 differ. To
  // test for the kind whatever it carries, compare kind() instead.
  friend bool operator==(const InstructionError&, const InstructionError&) = default;

 private:
  // Has no initializer of its own because the constructor sets it, to kGenericError when no kind
  // is given.
  Kind kind_;
  // Meaningful for kCustom. The zero is the code of a kCustom built without the factory, and it
  // keeps the defaulted comparison well defined for the other kinds.
  std::uint32_t code_ = 0;
  // Meaningful for kBorshIoError and empty by default. borsh_io_text() hands out a reference to
  // this member, so that reference must not outlive the error or be used after the error is
  // assigned to.
  std::string text_;
};

// The display text, e.g. "custom program error: 0x1771".
[[nodiscard]] std::string to_string(const InstructionError& error);
// Lets streams and test frameworks that print through them show the error. The header includes
// <iosfwd> alone, so a file that really writes to a stream has to include <ostream> or similar
// itself.
std::ostream& operator<<(std::ostream& out, const InstructionError& error);

}  // namespace sdk

namespace sdk::wire {

// A kind that carries nothing is its wire name, or a single-key object holding null; Custom is
// {"Custom": code} and BorshIoError {"BorshIoError": text}.
template <>
struct Reader<InstructionError> {
  // "InvalidSeeds" and {"InvalidSeeds": null} both give kInvalidSeeds, while {"Custom": 6001}
  // gives kCustom with custom_code() 6001. Input of another shape is reported through the Result,
  // so callers must check it before using the value.
  [[nodiscard]] static Result<InstructionError> read(const boost::json::value& json);
};

}  // namespace sdk::wire

// Inherits parse from the string_view formatter, so the usual string options work on errors too:
// "{:>40}" right-aligns the display text in 40 columns.
template <>
struct fmt::formatter<sdk::InstructionError> : fmt::formatter<std::string_view> {
  // A template over the context, so the same code serves the different output contexts that fmt
  // uses.
  template <typename FormatContext>
  auto format(const sdk::InstructionError& error, FormatContext& ctx) const -> decltype(ctx.out()) {
    // to_string returns a temporary string, which converts to the string_view the base expects.
    // The temporary lives until the end of this full expression, so the base has copied the
    // characters out before it is destroyed. Storing the view first and formatting it in a later
    // statement would leave it dangling.
    return fmt::formatter<std::string_view>::format(sdk::to_string(error), ctx);
  }
};
