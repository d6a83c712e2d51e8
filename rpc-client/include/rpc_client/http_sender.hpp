#pragma once

// The HTTP transport of the chain RPC client: one endpoint URL, pooled connections, pauses and
// repeats on HTTP 429, and traffic totals.

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <system_error>

#include "http/client.hpp"
#include "rpc_client/reply.hpp"
#include "rpc_client/rpc_sender.hpp"

namespace rpc_client {

class StatsUpdater;

// The chain-client version announced in the "vostra-client" header.
struct Version {
  std::uint16_t major = 2;
  std::uint16_t minor = 1;
  std::uint16_t patch = 6;

  [[nodiscard]] std::string to_string() const;
};

// Waits `pause` on the awaiting coroutine's executor. Yields an error (operation_aborted) when
// the wait was cut short by cancellation; the pause then does not count as taken.
using Sleeper = std::function<boost::asio::awaitable<std::error_code>(std::chrono::milliseconds)>;

// A Sleeper on an Asio steady_timer.
[[nodiscard]] boost::asio::awaitable<std::error_code> sleep_on_timer(
    std::chrono::milliseconds pause);

class HttpSender final : public RpcSender {
 public:
  // A sender posting to `url`; each HTTP exchange (connect to last body byte) is limited to
  // `timeout`, and pooled connections idle for `timeout` are closed. `sleeper` takes the 429
  // pauses (sleep_on_timer when empty). The URL is not examined: an unusable one makes every
  // send fail. Stops the program with "build rpc client" when the HTTP client cannot be built.
  // A reply body longer than `reply_limit` bytes once decoded is not read past the limit, and
  // the send fails with an HttpError "error decoding response body: the reply is larger than the
  // limit of <N> MiB" (none: no limit).
  [[nodiscard]] static std::unique_ptr<HttpSender> new_with_timeout(
      boost::asio::any_io_executor executor, std::string url, std::chrono::milliseconds timeout,
      Sleeper sleeper = {}, std::optional<std::size_t> reply_limit = std::nullopt);

  // The one header sent with every request: "vostra-client: cpp/<version>".
  [[nodiscard]] static http::Headers default_headers();

  [[nodiscard]] boost::asio::awaitable<Result<boost::json::value>> send(
      rpc_client_api::RpcRequest request, boost::json::value params) const override;
  [[nodiscard]] boost::asio::awaitable<std::optional<Result<std::string>>> send_for_body(
      rpc_client_api::RpcRequest request, boost::json::value params) const override;
  [[nodiscard]] RpcTransportStats get_transport_stats() const override;
  [[nodiscard]] std::string url() const override { return endpoint_url_; }

  // new_with_timeout builds the client; this takes one ready-made.
  HttpSender(std::string url, http::Client client, Sleeper sleeper,
             std::optional<std::size_t> reply_limit = std::nullopt);
  HttpSender(const HttpSender&) = delete;
  HttpSender& operator=(const HttpSender&) = delete;

 private:
  // The body of the 2xx answer to one call, after any 429 pauses.
  [[nodiscard]] boost::asio::awaitable<Result<std::string>> exchange(
      rpc_client_api::RpcRequest request, boost::json::value params, StatsUpdater& stats) const;
  [[nodiscard]] boost::asio::awaitable<Result<std::string>> exchange_body(
      const std::string& body, StatsUpdater& stats) const;

  std::string endpoint_url_;
  // What error texts and log lines show of the URL (its API keys masked).
  std::string redacted_url_;
  http::Client http_client_;
  Sleeper sleeper_;
  std::optional<std::size_t> reply_limit_;
  mutable std::atomic<std::uint64_t> next_request_id_{0};
  mutable std::shared_mutex stats_mutex_;
  mutable RpcTransportStats stats_;
};

}  // namespace rpc_client
