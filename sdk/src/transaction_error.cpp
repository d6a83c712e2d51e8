/*
 * Builds, prints and reads TransactionError values. As with instruction errors, a macro list
 * yields parallel tables of wire names and texts indexed by kind, and the reader turns a name's
 * position back into a kind. Four kinds carry data: one holds an instruction index with a nested
 * InstructionError, the others a single index. The reader creates those through the factories, so
 * that the kind and its data are set together.
 */
#include "sdk/transaction_error.hpp"

#include <array>
#include <ostream>
#include <tuple>
#include <utility>

namespace sdk {
namespace {

// Must have the same order as the enumerators, counted from zero: wire_name indexes it by kind,
// and the reader casts a found position to a kind.
constexpr std::array<std::string_view, kTransactionErrorKindCount> kWireNames{
#define SDK_TRANSACTION_ERROR_NAME(name, text) #name,
    SDK_TRANSACTION_ERROR_KINDS(SDK_TRANSACTION_ERROR_NAME)
#undef SDK_TRANSACTION_ERROR_NAME
};

constexpr std::array<std::string_view, kTransactionErrorKindCount> kTexts{
#define SDK_TRANSACTION_ERROR_TEXT(name, text) text,
    SDK_TRANSACTION_ERROR_KINDS(SDK_TRANSACTION_ERROR_TEXT)
#undef SDK_TRANSACTION_ERROR_TEXT
};

// A list shorter than the count would leave empty views at the end of both arrays, and this
// comparison with the last name would then fail to compile.
static_assert(kWireNames.back() == "UnsupportedProgramUpdateInBatchedTransaction",
              "every kind has one wire name and one text");

// The record carried by InsufficientFundsForRent and ProgramExecutionTemporarilyRestricted.
// Its key is written with an underscore, unlike the keys of the node's other records.
struct AccountIndex {
  std::uint8_t account_index = 0;

  static constexpr auto wire_record() {
    return wire::record("AccountIndex", wire::field<&AccountIndex::account_index>("account_index"));
  }
};

}  // namespace

// The index is the position of the failed instruction, and the nested error says why it failed.
// Printing this kind reads both, so both are set here.
TransactionError TransactionError::instruction_error(std::uint8_t index, InstructionError error) {
  TransactionError out(Kind::kInstructionError);
  out.index_ = index;
  out.instruction_ = std::move(error);
  return out;
}

TransactionError TransactionError::duplicate_instruction(std::uint8_t index) {
  TransactionError out(Kind::kDuplicateInstruction);
  out.index_ = index;
  return out;
}

// Stores an account position in the same index_ field that other kinds use for an instruction
// position. The kind decides which of the two a caller gets from index().
TransactionError TransactionError::insufficient_funds_for_rent(std::uint8_t account_index) {
  TransactionError out(Kind::kInsufficientFundsForRent);
  out.index_ = account_index;
  return out;
}

TransactionError TransactionError::program_execution_temporarily_restricted(
    std::uint8_t account_index) {
  TransactionError out(Kind::kProgramExecutionTemporarilyRestricted);
  out.index_ = account_index;
  return out;
}

std::string_view TransactionError::wire_name() const {
  return kWireNames[std::to_underlying(kind_)];
}

std::string to_string(const TransactionError& error) {
  const std::string_view text = kTexts[std::to_underlying(error.kind())];
  switch (error.kind()) {
    case TransactionErrorKind::kInstructionError:
      // The nested error is printed inside the outer text, so the text for this kind takes two
      // arguments, index first.
      return fmt::format(fmt::runtime(text), error.index(), error.instruction());
    case TransactionErrorKind::kDuplicateInstruction:
    case TransactionErrorKind::kInsufficientFundsForRent:
    case TransactionErrorKind::kProgramExecutionTemporarilyRestricted:
      // The three kinds share this call because their texts take one index, whether it counts
      // instructions or accounts.
      return fmt::format(fmt::runtime(text), error.index());
    default:
      return std::string(text);
  }
}

std::ostream& operator<<(std::ostream& out, const TransactionError& error) {
  return out << to_string(error);
}

}  // namespace sdk

namespace sdk::wire {

Result<TransactionError> Reader<TransactionError>::read(const boost::json::value& json) {
  Result<Variant> variant = read_variant(json);
  if (!variant) return std::unexpected(std::move(variant).error());
  Result<std::size_t> index = find_variant(variant->name, kWireNames);
  if (!index) return std::unexpected(std::move(index).error());
  const auto kind = static_cast<TransactionErrorKind>(*index);
  switch (kind) {
    case TransactionErrorKind::kInstructionError: {
      // The payload is a pair, index first. The nested error is read as part of it, so an unknown
      // instruction error name makes the whole transaction error fail.
      Result<std::tuple<std::uint8_t, InstructionError>> failed =
          read_tuple_variant<std::tuple<std::uint8_t, InstructionError>>(
              *variant, "TransactionError::InstructionError");
      if (!failed) return std::unexpected(std::move(failed).error());
      return TransactionError::instruction_error(std::get<0>(*failed),
                                                 std::move(std::get<1>(*failed)));
    }
    case TransactionErrorKind::kDuplicateInstruction: {
      Result<std::uint8_t> instruction = read_newtype_data<std::uint8_t>(*variant);
      if (!instruction) return std::unexpected(std::move(instruction).error());
      return TransactionError::duplicate_instruction(*instruction);
    }
    case TransactionErrorKind::kInsufficientFundsForRent:
    case TransactionErrorKind::kProgramExecutionTemporarilyRestricted: {
      // Both kinds carry the same record, so it is read once and the kind then picks the factory.
      Result<AccountIndex> account = read_struct_variant<AccountIndex>(*variant);
      if (!account) return std::unexpected(std::move(account).error());
      return kind == TransactionErrorKind::kInsufficientFundsForRent
                 ? TransactionError::insufficient_funds_for_rent(account->account_index)
                 : TransactionError::program_execution_temporarily_restricted(
                       account->account_index);
    }
    default:
      // Kinds without data land here, and a payload that does not read as unit is an error rather
      // than being ignored.
      if (Result<void> unit = read_unit_data(*variant); !unit) {
        return std::unexpected(std::move(unit).error());
      }
      return TransactionError(kind);
  }
}

}  // namespace sdk::wire
