/*
 * Converts an InstructionError to text and reads it back from JSON. One macro list of kinds is
 * expanded twice, giving a table of wire names and a parallel table of message texts, and both are
 * indexed by the numeric value of the kind. The printers go from kind to table entry; the reader
 * goes the other way, from a name's position in the first table to a kind. A kind with data, a
 * number or a string, goes through its own factory, and the remaining kinds are built from the
 * kind alone.
 */
#include "sdk/instruction_error.hpp"

#include <array>
#include <ostream>
#include <utility>

namespace sdk {
namespace {

constexpr std::array<std::string_view, kInstructionErrorKindCount> kWireNames{
#define SDK_INSTRUCTION_ERROR_NAME(name, text) #name,
    SDK_INSTRUCTION_ERROR_KINDS(SDK_INSTRUCTION_ERROR_NAME)
#undef SDK_INSTRUCTION_ERROR_NAME
};

constexpr std::array<std::string_view, kInstructionErrorKindCount> kTexts{
#define SDK_INSTRUCTION_ERROR_TEXT(name, text) text,
    SDK_INSTRUCTION_ERROR_KINDS(SDK_INSTRUCTION_ERROR_TEXT)
#undef SDK_INSTRUCTION_ERROR_TEXT
};

// Too many entries would not compile, but too few would leave empty views at the end, so comparing
// the last entry catches a count larger than the list.
static_assert(kWireNames.back() == "BuiltinProgramsMustConsumeComputeUnits",
              "every kind has one wire name and one text");

}  // namespace

InstructionError InstructionError::custom(std::uint32_t code) {
  InstructionError error(Kind::kCustom);
  error.code_ = code;
  return error;
}

InstructionError InstructionError::borsh_io_error(std::string text) {
  InstructionError error(Kind::kBorshIoError);
  error.text_ = std::move(text);
  return error;
}

std::string_view InstructionError::wire_name() const {
  return kWireNames[std::to_underlying(kind_)];
}

std::string to_string(const InstructionError& error) {
  const std::string_view text = kTexts[std::to_underlying(error.kind())];
  // The two kinds with data have a placeholder in their text. The text is picked at run time,
  // which is why fmt needs the runtime wrapper.
  switch (error.kind()) {
    case InstructionErrorKind::kCustom:
      return fmt::format(fmt::runtime(text), error.custom_code());
    case InstructionErrorKind::kBorshIoError:
      return fmt::format(fmt::runtime(text), error.borsh_io_text());
    default:
      return std::string(text);
  }
}

std::ostream& operator<<(std::ostream& out, const InstructionError& error) {
  return out << to_string(error);
}

}  // namespace sdk

namespace sdk::wire {

Result<InstructionError> Reader<InstructionError>::read(const boost::json::value& json) {
  Result<Variant> variant = read_variant(json);
  if (!variant) return std::unexpected(std::move(variant).error());
  Result<std::size_t> index = find_variant(variant->name, kWireNames);
  if (!index) return std::unexpected(std::move(index).error());
  // The position becomes the kind, so the enumerators must count from zero in the order of the
  // macro list.
  const auto kind = static_cast<InstructionErrorKind>(*index);
  switch (kind) {
    case InstructionErrorKind::kCustom: {
      Result<std::uint32_t> code = read_newtype_data<std::uint32_t>(*variant);
      if (!code) return std::unexpected(std::move(code).error());
      return InstructionError::custom(*code);
    }
    case InstructionErrorKind::kBorshIoError: {
      Result<std::string> text = read_newtype_data<std::string>(*variant);
      if (!text) return std::unexpected(std::move(text).error());
      return InstructionError::borsh_io_error(std::move(*text));
    }
    default:
      // A kind without data still has its payload checked, and an error from that check rejects
      // the whole value.
      if (Result<void> unit = read_unit_data(*variant); !unit) {
        return std::unexpected(std::move(unit).error());
      }
      return InstructionError(kind);
  }
}

}  // namespace sdk::wire
