#pragma once

// The error of every chain RPC operation: what went wrong and, when known, during which request.
// Its text is only the kind's text; the request is never printed.

#include <fmt/format.h>

#include <concepts>
#include <optional>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>

#include "rpc_client_api/rpc_error.hpp"
#include "rpc_client_api/rpc_request.hpp"
#include "rpc_client_api/signer_error.hpp"
#include "sdk/transaction_error.hpp"
#include "sdk/wire/error.hpp"

namespace rpc_client_api::client_error {

// An operating-system level failure, such as a pause interrupted by cancellation.
struct IoError {
  std::error_code code;
};

// A failure of the HTTP exchange: no answer (transport), a status outside 200-299, or a body
// that could not be read or parsed. `message` already has every URL in it redacted.
struct HttpError {
  std::string message;
  // The status of a status error.
  std::optional<int> status;
  // libcurl's code of a transport failure, 0 otherwise.
  int curl_code = 0;
};

// A failure raised by a request-interception layer. The sender installs no interceptors, so
// nothing raises it today; the kind stays so that the error's shape is complete.
struct MiddlewareError {
  std::string message;
};

struct CustomError {
  std::string message;
};

// In this order: Io, Http, Middleware, Rpc, Json (the JSON reader's error), Signer, Transaction,
// Custom.
using ErrorKind = std::variant<IoError, HttpError, MiddlewareError, RpcError, sdk::wire::Error,
                               SignerError, sdk::TransactionError, CustomError>;

// The texts: the I/O, HTTP, RPC, JSON, signer and transaction errors print their own text;
// "Middleware: <text>" and "Custom: <text>".
[[nodiscard]] std::string to_string(const ErrorKind& kind);

struct Error {
  // Every payload converts into its kind, with no request: `Error e = RpcError{...};`.
  template <typename Payload>
    requires(!std::same_as<std::remove_cvref_t<Payload>, Error> &&
             std::constructible_from<ErrorKind, Payload &&>)
  Error(Payload&& payload) : kind(std::forward<Payload>(payload)) {}  // NOLINT: implicit
  Error(ErrorKind error_kind, RpcRequest during) : request(during), kind(std::move(error_kind)) {}

  std::optional<RpcRequest> request;
  ErrorKind kind;
};

[[nodiscard]] inline std::string to_string(const Error& error) {
  return to_string(error.kind);
}

}  // namespace rpc_client_api::client_error

template <>
struct fmt::formatter<rpc_client_api::client_error::Error> : fmt::formatter<std::string_view> {
  auto format(const rpc_client_api::client_error::Error& error,
              fmt::format_context& context) const {
    return fmt::formatter<std::string_view>::format(to_string(error), context);
  }
};
