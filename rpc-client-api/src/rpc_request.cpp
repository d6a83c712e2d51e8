/*
 * Maps a request to its wire method name and wraps it with an id and parameters into a JSON-RPC
 * 2.0 envelope.
 */
#include "rpc_client_api/rpc_request.hpp"

#include <array>
#include <boost/json/object.hpp>

namespace rpc_client_api {
namespace {

// The enum value is the index here, so the empty first entry keeps the named methods aligned.
constexpr std::array kMethodNames = {std::string_view{},  // kCustom: the caller's text
#define RPC_CLIENT_API_WIRE_NAME(name, wire) std::string_view{wire},
                                     RPC_CLIENT_API_RPC_METHODS(RPC_CLIENT_API_WIRE_NAME)
#undef RPC_CLIENT_API_WIRE_NAME
};
static_assert(kMethodNames.size() == 76, "the custom request and 75 named methods");

}  // namespace

std::string_view RpcRequest::method_name() const noexcept {
  if (method_ == RpcMethod::kCustom) return custom_name_;
  return kMethodNames[static_cast<std::size_t>(method_)];
}

boost::json::value build_request_json(RpcRequest request, std::uint64_t id,
                                      boost::json::value params) {
  // Using the memory resource of `params` lets the later move take over its contents instead of
  // copying them.
  boost::json::object envelope(params.storage());
  envelope.reserve(4);
  envelope.emplace("jsonrpc", "2.0");
  envelope.emplace("id", id);
  envelope.emplace("method", request.method_name());
  envelope.emplace("params", std::move(params));
  return envelope;
}

}  // namespace rpc_client_api
