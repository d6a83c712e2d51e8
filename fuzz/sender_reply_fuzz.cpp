// The sender's handling of a 2xx answer body: the "result" it carries, or the error it
// reports, as RpcClient receives it.

#include <boost/json/serialize.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "fuzz_check.hpp"
#include "rpc_client/reply.hpp"
#include "rpc_client_api/client_error.hpp"
#include "rpc_client_api/rpc_error.hpp"
#include "sdk/wire/parse.hpp"
#include "wire_fuzz.hpp"

namespace {

namespace client_error = rpc_client_api::client_error;
using rpc_client_api::RpcError;
using rpc_client_api::RpcErrorData;

// What an "error" object must have become.
void check_rpc_error(const boost::json::object& error, const client_error::Error& got) {
  const auto* rpc = std::get_if<RpcError>(&got.kind);
  fuzz::check(rpc != nullptr, "an error object ends as an RPC error");
  const auto object = sdk::wire::read<rpc_client_api::RpcErrorObject>(boost::json::value(error));
  if (!object) {
    const auto* request = std::get_if<RpcError::RequestError>(&rpc->value);
    fuzz::check(
        request != nullptr && request->message == "Failed to deserialize RPC error response: " +
                                                      boost::json::serialize(error) + " [" +
                                                      object.error().message + "]",
        "an error object that does not read ends as a request error naming it");
    return;
  }
  const auto* response = std::get_if<RpcError::ResponseError>(&rpc->value);
  fuzz::check(
      response != nullptr && response->code == object->code && response->message == object->message,
      "an error object that reads ends as a response error with its code and message");
  const bool carries_data = !std::holds_alternative<RpcErrorData::Empty>(response->data.value);
  if (object->code != -32002 && object->code != -32005) {
    fuzz::check(!carries_data, "only preflight and node-health errors carry data");
  }
  if (!error.contains("data")) fuzz::check(!carries_data, "an error without data carries none");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body = fuzz::as_text(data, size);
  const rpc_client::Result<boost::json::value> reply = rpc_client::decode_reply(body);
  fuzz::check(reply.has_value() || !client_error::to_string(reply.error()).empty(),
              "every failure has a text");

  const sdk::wire::Result<boost::json::value> json = sdk::wire::parse(body);
  if (!json) {
    const auto* http = reply ? nullptr : std::get_if<client_error::HttpError>(&reply.error().kind);
    fuzz::check(
        http != nullptr && http->message == "error decoding response body: " + json.error().message,
        "a body that does not parse ends as an HTTP decode error");
    return 0;
  }
  if (json->is_null()) {
    fuzz::check(reply && reply->is_null(), "a null body has a null result");
    return 0;
  }
  const boost::json::object* object = json->if_object();
  if (object == nullptr) {
    fuzz::check(!reply, "a body that is not an object fails");
    return 0;
  }
  if (const boost::json::value* error = object->if_contains("error"); error && error->is_object()) {
    fuzz::check(!reply, "an error object fails the call");
    check_rpc_error(error->get_object(), reply.error());
    return 0;
  }
  const boost::json::value* result = object->if_contains("result");
  fuzz::check(reply && fuzz::same_json(*reply, result != nullptr ? *result : boost::json::value()),
              "an answer without an error object yields its result, or null");
  return 0;
}
