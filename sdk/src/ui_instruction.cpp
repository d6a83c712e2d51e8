/*
 * Reads instructions whose JSON form has no tag naming it. UiInstruction is either compiled or a
 * UiParsedInstruction, which is in turn either parsed or partially decoded. When no form can be
 * read, the error goes back to the caller unchanged.
 */
#include "sdk/ui_instruction.hpp"

#include <utility>

namespace sdk::wire {

Result<UiParsedInstruction> Reader<UiParsedInstruction>::read(const boost::json::value& json) {
  Result<std::variant<ParsedInstruction, UiPartiallyDecodedInstruction>> value =
      read_untagged<ParsedInstruction, UiPartiallyDecodedInstruction>(json, "UiParsedInstruction");
  if (!value) return std::unexpected(std::move(value).error());
  return UiParsedInstruction{std::move(*value)};
}

Result<UiInstruction> Reader<UiInstruction>::read(const boost::json::value& json) {
  Result<std::variant<UiCompiledInstruction, UiParsedInstruction>> value =
      read_untagged<UiCompiledInstruction, UiParsedInstruction>(json, "UiInstruction");
  if (!value) return std::unexpected(std::move(value).error());
  return UiInstruction{std::move(*value)};
}

}  // namespace sdk::wire
