#include "rpc_client/reply.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <boost/json/serialize.hpp>
#include <utility>

#include "diagnostics/named_logger.hpp"
#include "sdk/simulate_transaction_result.hpp"
#include "sdk/wire/parse.hpp"
#include "text/excerpt.hpp"

namespace rpc_client {

namespace client_error = rpc_client_api::client_error;
using rpc_client_api::RpcError;
using rpc_client_api::RpcErrorData;

std::shared_ptr<spdlog::logger> sender_logger() {
  return diagnostics::named_logger("vostra_rpc_client::http_sender");
}

client_error::HttpError decode_error(std::string_view reason, int curl_code) {
  return client_error::HttpError{.message = fmt::format("error decoding response body: {}", reason),
                                 .curl_code = curl_code};
}

namespace {

constexpr std::int64_t kSendTransactionPreflightFailure = -32002;
constexpr std::int64_t kNodeUnhealthy = -32005;

RpcErrorData error_data(std::int64_t code, const boost::json::value& data) {
  if (code == kSendTransactionPreflightFailure) {
    auto result = sdk::wire::read<sdk::RpcSimulateTransactionResult>(data);
    if (result) return RpcErrorData{RpcErrorData::SimulationFailure{std::move(*result)}};
    sender_logger()->debug("Failed to deserialize RpcSimulateTransactionResult: Error({:?})",
                           result.error().message);
  } else if (code == kNodeUnhealthy) {
    auto unhealthy = sdk::wire::read<rpc_client_api::NodeUnhealthyErrorData>(data);
    if (unhealthy) return RpcErrorData{RpcErrorData::NodeUnhealthy{unhealthy->num_slots_behind}};
  }
  return RpcErrorData{RpcErrorData::Empty{}};
}

// The error a node's "error" object stands for.
RpcError rpc_error(const boost::json::value& error) {
  auto object = sdk::wire::read<rpc_client_api::RpcErrorObject>(error);
  if (!object) {
    return RpcError{RpcError::RequestError{
        fmt::format("Failed to deserialize RPC error response: {} [{}]",
                    text::excerpt(boost::json::serialize(error)), object.error().message)}};
  }
  static const boost::json::value kNull;
  const boost::json::value* data = error.get_object().if_contains("data");
  return RpcError{RpcError::ResponseError{.code = object->code,
                                          .message = text::excerpt(object->message),
                                          .data = error_data(object->code, data ? *data : kNull)}};
}

}  // namespace

Result<boost::json::value> decode_reply(std::string_view body) {
  auto parsed = sdk::wire::parse(body);
  if (!parsed) return std::unexpected(decode_error(parsed.error().message));
  // A null body reads as an answer without members, so its result is null.
  if (parsed->is_null()) return boost::json::value();
  boost::json::object* reply = parsed->if_object();
  if (reply == nullptr) {
    return std::unexpected(sdk::wire::invalid_type(*parsed, "a JSON-RPC response object"));
  }
  // An "error" that is not an object is not a JSON-RPC error; the result is then taken as usual.
  if (const boost::json::value* error = reply->if_contains("error"); error && error->is_object()) {
    return std::unexpected(rpc_error(*error));
  }
  boost::json::value* result = reply->if_contains("result");
  if (result == nullptr) return boost::json::value();
  // Moved out: a program-accounts result can hold a hundred thousand accounts.
  return std::move(*result);
}

}  // namespace rpc_client
