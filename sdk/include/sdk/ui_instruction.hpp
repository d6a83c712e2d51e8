#pragma once

// The instructions of a simulated transaction, in the forms the chain node reports them.

#include <boost/json/value.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "sdk/wire/reader.hpp"

namespace sdk {

// An instruction as compiled into the transaction: accounts by index.
struct UiCompiledInstruction {
  std::uint8_t program_id_index = 0;
  std::vector<std::uint8_t> accounts;
  std::string data;
  std::optional<std::uint32_t> stack_height;

  static constexpr auto wire_record() {
    using I = UiCompiledInstruction;
    return wire::record("UiCompiledInstruction",
                        wire::field<&I::program_id_index>("programIdIndex"),
                        wire::field<&I::accounts>("accounts"), wire::field<&I::data>("data"),
                        wire::field<&I::stack_height>("stackHeight"));
  }
  friend bool operator==(const UiCompiledInstruction&, const UiCompiledInstruction&) = default;
};

// An instruction the node has interpreted for us.
struct ParsedInstruction {
  std::string program;
  std::string program_id;
  boost::json::value parsed;  // kept as it came
  std::optional<std::uint32_t> stack_height;

  static constexpr auto wire_record() {
    using I = ParsedInstruction;
    return wire::record("ParsedInstruction", wire::field<&I::program>("program"),
                        wire::field<&I::program_id>("programId"), wire::field<&I::parsed>("parsed"),
                        wire::field<&I::stack_height>("stackHeight"));
  }
  friend bool operator==(const ParsedInstruction&, const ParsedInstruction&) = default;
};

// An instruction of a program the node cannot interpret: accounts by key.
struct UiPartiallyDecodedInstruction {
  std::string program_id;
  std::vector<std::string> accounts;
  std::string data;
  std::optional<std::uint32_t> stack_height;

  static constexpr auto wire_record() {
    using I = UiPartiallyDecodedInstruction;
    return wire::record("UiPartiallyDecodedInstruction", wire::field<&I::program_id>("programId"),
                        wire::field<&I::accounts>("accounts"), wire::field<&I::data>("data"),
                        wire::field<&I::stack_height>("stackHeight"));
  }
  friend bool operator==(const UiPartiallyDecodedInstruction&,
                         const UiPartiallyDecodedInstruction&) = default;
};

// Either form of an instruction in key terms; a ParsedInstruction when both would fit.
struct UiParsedInstruction {
  std::variant<ParsedInstruction, UiPartiallyDecodedInstruction> value;
  friend bool operator==(const UiParsedInstruction&, const UiParsedInstruction&) = default;
};

// Any form of an instruction; a UiCompiledInstruction when it fits.
struct UiInstruction {
  std::variant<UiCompiledInstruction, UiParsedInstruction> value;
  friend bool operator==(const UiInstruction&, const UiInstruction&) = default;
};

}  // namespace sdk

namespace sdk::wire {

template <>
struct Reader<UiParsedInstruction> {
  [[nodiscard]] static Result<UiParsedInstruction> read(const boost::json::value& json);
};

template <>
struct Reader<UiInstruction> {
  [[nodiscard]] static Result<UiInstruction> read(const boost::json::value& json);
};

}  // namespace sdk::wire
