#pragma once

// The transport of the chain RPC client: posts one JSON-RPC call and yields its "result".

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "rpc_client_api/client_error.hpp"
#include "rpc_client_api/rpc_request.hpp"

namespace rpc_client {

// Running totals of a sender's traffic.
struct RpcTransportStats {
  // Sends that have ended, whatever their outcome, abandoned ones included.
  std::uint64_t requests_completed = 0;
  // Their summed durations, from start to end.
  std::chrono::nanoseconds total_elapsed{0};
  // The pauses they took because the node answered HTTP 429.
  std::chrono::nanoseconds total_rate_limited{0};

  friend bool operator==(const RpcTransportStats&, const RpcTransportStats&) = default;
};

template <typename T>
using Result = std::expected<T, rpc_client_api::client_error::Error>;

// Implementations allow any number of sends in flight at once on one sender.
class RpcSender {
 public:
  virtual ~RpcSender() = default;

  // The "result" member of the node's answer (null when it has none). The error carries no
  // request tag; the RpcClient adds it.
  [[nodiscard]] virtual boost::asio::awaitable<Result<boost::json::value>> send(
      rpc_client_api::RpcRequest request, boost::json::value params) const = 0;
  // The whole body of the node's 2xx answer, for callers that read a large result themselves
  // (decode_reply turns it into what `send` yields). None from transports that do not offer it,
  // without sending anything; callers then use `send`.
  [[nodiscard]] virtual boost::asio::awaitable<std::optional<Result<std::string>>> send_for_body(
      rpc_client_api::RpcRequest, boost::json::value) const {
    co_return std::nullopt;
  }
  [[nodiscard]] virtual RpcTransportStats get_transport_stats() const = 0;
  [[nodiscard]] virtual std::string url() const = 0;
};

}  // namespace rpc_client
