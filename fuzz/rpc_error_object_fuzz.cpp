// The "error" object of a JSON-RPC answer: its code and message, the data a node-unhealthy or
// simulation-failure error carries, and the texts an operator reads for them.

#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "fuzz_check.hpp"
#include "rpc_client_api/client_error.hpp"
#include "rpc_client_api/rpc_error.hpp"
#include "sdk/simulate_transaction_result.hpp"
#include "wire_fuzz.hpp"

namespace {

using rpc_client_api::RpcError;
using rpc_client_api::RpcErrorData;

// The text the daemon logs for the error.
std::string text_of(std::int64_t code, const std::string& message, RpcErrorData data) {
  const rpc_client_api::client_error::Error error =
      RpcError{RpcError::ResponseError{.code = code, .message = message, .data = std::move(data)}};
  return rpc_client_api::client_error::to_string(error);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::optional<boost::json::value> json = fuzz::parse_reply(fuzz::as_text(data, size));
  if (!json) return 0;
  const sdk::wire::Result<rpc_client_api::RpcErrorObject> error =
      fuzz::read_record<rpc_client_api::RpcErrorObject>(*json);
  if (!error) return 0;

  const std::string prefix =
      fmt::format("RPC response error {}: {}; ", error->code, error->message);
  fuzz::check(text_of(error->code, error->message, {RpcErrorData::Empty{}}) == prefix,
              "an error without data prints its code and message");

  const boost::json::object* object = json->if_object();
  const boost::json::value* data_member = object != nullptr ? object->if_contains("data") : nullptr;
  if (data_member == nullptr) return 0;

  if (const auto unhealthy =
          fuzz::read_record<rpc_client_api::NodeUnhealthyErrorData>(*data_member)) {
    fuzz::check(text_of(error->code, error->message,
                        {RpcErrorData::NodeUnhealthy{unhealthy->num_slots_behind}}) == prefix,
                "a node-unhealthy error prints no data");
  }
  if (auto simulation = fuzz::read_record<sdk::RpcSimulateTransactionResult>(*data_member)) {
    const std::optional<std::vector<std::string>> logs = simulation->logs;
    const std::string text = text_of(error->code, error->message,
                                     {RpcErrorData::SimulationFailure{*std::move(simulation)}});
    std::string expected = prefix;
    if (logs && !logs->empty()) {
      expected += fmt::format("{} log messages:\n", logs->size());
      for (const std::string& line : *logs)
        expected += "  " + line + "\n";
    }
    fuzz::check(text == expected, "a simulation failure prints its log lines, one per line");
  }
  return 0;
}
