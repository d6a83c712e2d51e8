#pragma once

// The JSON-RPC-level error of a chain call, and the records the sender reads out of a node's
// "error" member to build it.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "sdk/simulate_transaction_result.hpp"
#include "sdk/wire/reader.hpp"

namespace rpc_client_api {

// The data part of a JSON-RPC error answer, chosen by the error code.
struct RpcErrorData {
  struct Empty {};
  // -32002: the node simulated the transaction before sending it, and the simulation failed.
  struct SimulationFailure {
    sdk::RpcSimulateTransactionResult result;
  };
  // -32005: the node is behind the cluster, by this many slots when it says.
  struct NodeUnhealthy {
    std::optional<std::uint64_t> num_slots_behind;
  };

  std::variant<Empty, SimulationFailure, NodeUnhealthy> value;
};

// Only a simulation failure with log lines has a text: "<n> log messages:\n" and each line
// indented by two spaces and ended by a line feed. Everything else prints nothing.
[[nodiscard]] std::string to_string(const RpcErrorData& data);

struct RpcError {
  // The node's "error" member did not read as an error object.
  struct RequestError {
    std::string message;
  };
  struct ResponseError {
    std::int64_t code = 0;
    std::string message;
    RpcErrorData data;
  };
  // A result entry did not convert; `expected` names what it should have been ("Pubkey").
  struct ParseError {
    std::string expected;
  };
  struct UserMessage {
    std::string message;
  };

  std::variant<RequestError, ResponseError, ParseError, UserMessage> value;
};

// "RPC request error: <message>", "RPC response error <code>: <message>; <data>",
// "parse error: expected <expected>", or the user message alone.
[[nodiscard]] std::string to_string(const RpcError& error);

// The "error" member of a JSON-RPC answer; other members ("data") are left to the caller.
struct RpcErrorObject {
  std::int64_t code = 0;
  std::string message;

  static constexpr auto wire_record() {
    return sdk::wire::record("RpcErrorObject", sdk::wire::field<&RpcErrorObject::code>("code"),
                             sdk::wire::field<&RpcErrorObject::message>("message"));
  }
};

// The "data" member of a node-unhealthy (-32005) error.
struct NodeUnhealthyErrorData {
  std::optional<std::uint64_t> num_slots_behind;

  static constexpr auto wire_record() {
    return sdk::wire::record(
        "NodeUnhealthyErrorData",
        sdk::wire::field<&NodeUnhealthyErrorData::num_slots_behind>("numSlotsBehind"));
  }
};

}  // namespace rpc_client_api
