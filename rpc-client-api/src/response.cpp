/*
 * Reads a version from a JSON string through the semver parser, whose message is kept on failure;
 * other JSON types give an invalid-type error.
 */
#include "rpc_client_api/response.hpp"

namespace sdk::wire {

Result<rpc_client_api::RpcApiVersion> Reader<rpc_client_api::RpcApiVersion>::read(
    const boost::json::value& json) {
  const boost::json::string* text = json.if_string();
  if (text == nullptr) return std::unexpected(invalid_type(json, "semver version"));
  auto version = rpc_client_api::parse_semver(*text);
  if (!version) return std::unexpected(Error{std::move(version).error()});
  return rpc_client_api::RpcApiVersion{std::move(*version)};
}

}  // namespace sdk::wire
