/*
 * Builds the text of an RPC error by visiting its alternative. A response error also formats its
 * attached data, which adds text only when it is a simulation failure with log lines.
 */
#include "rpc_client_api/rpc_error.hpp"

#include <fmt/format.h>

namespace rpc_client_api {

std::string to_string(const RpcErrorData& data) {
  const auto* failure = std::get_if<RpcErrorData::SimulationFailure>(&data.value);
  // The order matters: the pointer and then the optional must be known to be set before the list
  // inside is touched.
  if (failure == nullptr || !failure->result.logs || failure->result.logs->empty()) return {};
  const std::vector<std::string>& logs = *failure->result.logs;
  std::string text = fmt::format("{} log messages:\n", logs.size());
  for (const std::string& line : logs) {
    text += "  ";
    text += line;
    text += '\n';
  }
  return text;
}

namespace {

struct RpcErrorText {
  std::string operator()(const RpcError::RequestError& e) const {
    return "RPC request error: " + e.message;
  }
  std::string operator()(const RpcError::ResponseError& e) const {
    // The "; " is written even if the data has no text.
    return fmt::format("RPC response error {}: {}; {}", e.code, e.message, to_string(e.data));
  }
  std::string operator()(const RpcError::ParseError& e) const {
    return "parse error: expected " + e.expected;
  }
  std::string operator()(const RpcError::UserMessage& e) const { return e.message; }
};

}  // namespace

std::string to_string(const RpcError& error) {
  return std::visit(RpcErrorText{}, error.value);
}

}  // namespace rpc_client_api
