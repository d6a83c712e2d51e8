#pragma once

// The result of simulating a transaction, which the chain node sends as the data of a failed
// preflight (JSON-RPC error -32002).

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sdk/transaction_error.hpp"
#include "sdk/ui_account.hpp"
#include "sdk/ui_instruction.hpp"
#include "sdk/wire/reader.hpp"

namespace sdk {

enum class UiReturnDataEncoding : std::uint8_t { kBase64 };

inline constexpr std::array<std::string_view, 1> kUiReturnDataEncodingNames{"base64"};

constexpr std::span<const std::string_view> wire_names(UiReturnDataEncoding) {
  return kUiReturnDataEncodingNames;
}

// What the transaction's last program returned. The data stays text.
struct UiTransactionReturnData {
  std::string program_id;
  std::pair<std::string, UiReturnDataEncoding> data;

  static constexpr auto wire_record() {
    using R = UiTransactionReturnData;
    return wire::record("UiTransactionReturnData", wire::field<&R::program_id>("programId"),
                        wire::field<&R::data>("data"));
  }
  friend bool operator==(const UiTransactionReturnData&, const UiTransactionReturnData&) = default;
};

// The instructions invoked by the top-level instruction at `index`.
struct UiInnerInstructions {
  std::uint8_t index = 0;
  std::vector<UiInstruction> instructions;

  static constexpr auto wire_record() {
    using R = UiInnerInstructions;
    return wire::record("UiInnerInstructions", wire::field<&R::index>("index"),
                        wire::field<&R::instructions>("instructions"));
  }
  friend bool operator==(const UiInnerInstructions&, const UiInnerInstructions&) = default;
};

struct RpcBlockhash {
  std::string blockhash;
  std::uint64_t last_valid_block_height = 0;

  static constexpr auto wire_record() {
    using R = RpcBlockhash;
    return wire::record("RpcBlockhash", wire::field<&R::blockhash>("blockhash"),
                        wire::field<&R::last_valid_block_height>("lastValidBlockHeight"));
  }
  friend bool operator==(const RpcBlockhash&, const RpcBlockhash&) = default;
};

// Every field is optional: absent or null is none.
struct RpcSimulateTransactionResult {
  std::optional<TransactionError> err;
  // The program log lines.
  std::optional<std::vector<std::string>> logs;
  // Null entries keep their positions.
  std::optional<std::vector<std::optional<UiAccount>>> accounts;
  std::optional<std::uint64_t> units_consumed;
  std::optional<UiTransactionReturnData> return_data;
  std::optional<std::vector<UiInnerInstructions>> inner_instructions;
  std::optional<RpcBlockhash> replacement_blockhash;

  static constexpr auto wire_record() {
    using R = RpcSimulateTransactionResult;
    return wire::record("RpcSimulateTransactionResult", wire::field<&R::err>("err"),
                        wire::field<&R::logs>("logs"), wire::field<&R::accounts>("accounts"),
                        wire::field<&R::units_consumed>("unitsConsumed"),
                        wire::field<&R::return_data>("returnData"),
                        wire::field<&R::inner_instructions>("innerInstructions"),
                        wire::field<&R::replacement_blockhash>("replacementBlockhash"));
  }
  friend bool operator==(const RpcSimulateTransactionResult&,
                         const RpcSimulateTransactionResult&) = default;
};

}  // namespace sdk

// Read in one place (simulate_transaction_result.cpp) rather than in every user.
extern template struct sdk::wire::Reader<sdk::RpcSimulateTransactionResult>;
