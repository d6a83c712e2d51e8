#pragma once

// The records of a node's answer: a result with or without its context, and the keyed accounts
// of a program-accounts query.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "rpc_client_api/semver.hpp"
#include "sdk/ui_account.hpp"
#include "sdk/wire/reader.hpp"

namespace rpc_client_api {

// The node's API version, a Semantic Versioning 2.0.0 text on the wire.
struct RpcApiVersion {
  SemVer version;
};

}  // namespace rpc_client_api

// Read from a string by parse_semver, whose message is the error's.
template <>
struct sdk::wire::Reader<rpc_client_api::RpcApiVersion> {
  [[nodiscard]] static Result<rpc_client_api::RpcApiVersion> read(const boost::json::value& json);
};

namespace rpc_client_api {

struct RpcResponseContext {
  std::uint64_t slot = 0;
  std::optional<RpcApiVersion> api_version;

  static constexpr auto wire_record() {
    return sdk::wire::record("RpcResponseContext",
                             sdk::wire::field<&RpcResponseContext::slot>("slot"),
                             sdk::wire::field<&RpcResponseContext::api_version>("apiVersion"));
  }
};

// A result with the context the node read it at.
template <typename T>
struct Response {
  RpcResponseContext context;
  T value;

  static constexpr auto wire_record() {
    return sdk::wire::record("Response", sdk::wire::field<&Response::context>("context"),
                             sdk::wire::field<&Response::value>("value"));
  }
};

// A result that may come wrapped in a context or bare; which one depends only on its shape.
template <typename T>
struct OptionalContext {
  std::variant<Response<T>, T> value;

  // The result itself; the context, if any, is dropped.
  [[nodiscard]] T into_value() && {
    if (auto* response = std::get_if<Response<T>>(&value)) return std::move(response->value);
    return std::move(std::get<T>(value));
  }
};

struct RpcKeyedAccount {
  std::string pubkey;
  sdk::UiAccount account;

  static constexpr auto wire_record() {
    return sdk::wire::record("RpcKeyedAccount",
                             sdk::wire::field<&RpcKeyedAccount::pubkey>("pubkey"),
                             sdk::wire::field<&RpcKeyedAccount::account>("account"));
  }
};

}  // namespace rpc_client_api

namespace sdk::wire {

// The context form first, then the bare form.
template <typename T>
struct Reader<rpc_client_api::OptionalContext<T>> {
  [[nodiscard]] static Result<rpc_client_api::OptionalContext<T>> read(
      const boost::json::value& json) {
    auto either = read_untagged<rpc_client_api::Response<T>, T>(json, "OptionalContext");
    if (!either) return std::unexpected(std::move(either).error());
    return rpc_client_api::OptionalContext<T>{std::move(*either)};
  }
};

}  // namespace sdk::wire
