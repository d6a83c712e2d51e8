#include "rpc_client/http_sender.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json/serialize.hpp>
#include <boost/system/system_error.hpp>
#include <iterator>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include "diagnostics/fatal.hpp"
#include "http/status.hpp"
#include "http/url.hpp"
#include "rpc_client/rate_limit.hpp"
#include "sdk/wire/parse.hpp"

namespace rpc_client {

namespace client_error = rpc_client_api::client_error;
using rpc_client_api::RpcError;
using rpc_client_api::RpcErrorData;

// Adds one send to the sender's totals when the send ends, however it ends: with a value, with
// an error, or abandoned part-way (its coroutine frame destroyed while suspended).
class StatsUpdater {
 public:
  StatsUpdater(std::shared_mutex& mutex, RpcTransportStats& stats)
      : mutex_(mutex), stats_(stats), start_(std::chrono::steady_clock::now()) {}
  ~StatsUpdater() {
    auto elapsed = std::chrono::steady_clock::now() - start_;
    std::unique_lock lock(mutex_);
    ++stats_.requests_completed;
    stats_.total_elapsed += elapsed;
    stats_.total_rate_limited += rate_limited_;
  }
  StatsUpdater(const StatsUpdater&) = delete;
  StatsUpdater& operator=(const StatsUpdater&) = delete;

  // Only pauses that ran to their end are added.
  void add_rate_limited_time(std::chrono::nanoseconds pause) { rate_limited_ += pause; }

 private:
  std::shared_mutex& mutex_;
  RpcTransportStats& stats_;
  std::chrono::steady_clock::time_point start_;
  std::chrono::nanoseconds rate_limited_{0};
};

namespace {

// How the 429 log line shows a reply: its (redacted) URL, status and headers.
std::string describe_reply(std::string_view url, const http::Response& response) {
  std::string headers;
  for (const http::Header& header : response.headers) {
    if (!headers.empty()) headers += ", ";
    fmt::format_to(std::back_inserter(headers), "{:?}: {:?}", header.name, header.value);
  }
  return fmt::format("Response {{ url: {:?}, status: {}, headers: {{{}}} }}", url, response.status,
                     headers);
}

client_error::HttpError status_error(int status, std::string_view url) {
  std::string_view kind = status >= 400 && status < 500   ? "client error"
                          : status >= 500 && status < 600 ? "server error"
                                                          : "error";
  return client_error::HttpError{.message = fmt::format("HTTP status {} ({}) for url ({})", kind,
                                                        http::status_text(status), url),
                                 .status = status};
}

}  // namespace

std::string Version::to_string() const {
  return fmt::format("{}.{}.{}", major, minor, patch);
}

boost::asio::awaitable<std::error_code> sleep_on_timer(std::chrono::milliseconds pause) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, pause);
  auto [error] = co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
  co_return error;
}

http::Headers HttpSender::default_headers() {
  return {http::Header{"vostra-client", "cpp/" + Version{}.to_string()}};
}

std::unique_ptr<HttpSender> HttpSender::new_with_timeout(boost::asio::any_io_executor executor,
                                                         std::string url,
                                                         std::chrono::milliseconds timeout,
                                                         Sleeper sleeper,
                                                         std::optional<std::size_t> reply_limit) {
  auto client = http::Client::create(
      std::move(executor),
      http::ClientOptions{.default_headers = default_headers(),
                          .timeout = timeout,
                          .idle_timeout = std::chrono::ceil<std::chrono::seconds>(timeout),
                          .accept_compressed = true});
  if (!client) diagnostics::fatal(fmt::format("build rpc client: {}", client.error().message));
  return std::make_unique<HttpSender>(std::move(url), std::move(*client), std::move(sleeper),
                                      reply_limit);
}

HttpSender::HttpSender(std::string url, http::Client client, Sleeper sleeper,
                       std::optional<std::size_t> reply_limit)
    : endpoint_url_(std::move(url)),
      redacted_url_(http::redact_url(endpoint_url_)),
      http_client_(std::move(client)),
      sleeper_(sleeper ? std::move(sleeper) : Sleeper(&sleep_on_timer)),
      reply_limit_(reply_limit) {}

boost::asio::awaitable<Result<boost::json::value>> HttpSender::send(
    rpc_client_api::RpcRequest request, boost::json::value params) const {
  StatsUpdater stats(stats_mutex_, stats_);
  Result<std::string> body = co_await exchange(request, std::move(params), stats);
  if (!body) co_return std::unexpected(std::move(body).error());
  co_return decode_reply(*body);
}

boost::asio::awaitable<std::optional<Result<std::string>>> HttpSender::send_for_body(
    rpc_client_api::RpcRequest request, boost::json::value params) const {
  StatsUpdater stats(stats_mutex_, stats_);
  co_return co_await exchange(request, std::move(params), stats);
}

boost::asio::awaitable<Result<std::string>> HttpSender::exchange(rpc_client_api::RpcRequest request,
                                                                 boost::json::value params,
                                                                 StatsUpdater& stats) const {
  const std::uint64_t id = next_request_id_.fetch_add(1, std::memory_order_relaxed);
  // Serialised once: every repeat after a 429 carries the same text, and so the same id.
  const std::string body =
      boost::json::serialize(rpc_client_api::build_request_json(request, id, std::move(params)));
  try {
    co_return co_await exchange_body(body, stats);
  } catch (const boost::system::system_error& error) {
    // Asio tells a cancelled coroutine so by throwing at its next co_await.
    co_return std::unexpected(client_error::IoError{error.code()});
  }
}

boost::asio::awaitable<Result<std::string>> HttpSender::exchange_body(const std::string& body,
                                                                      StatsUpdater& stats) const {
  int retries_left = kRateLimitRetries;
  while (true) {
    auto reply = co_await http_client_.send(http::Request{.method = http::Method::kPost,
                                                          .url = endpoint_url_,
                                                          .json_body = body,
                                                          .body_limit = reply_limit_});
    if (!reply) {
      co_return std::unexpected(client_error::HttpError{.message = std::move(reply.error().message),
                                                        .curl_code = reply.error().curl_code});
    }
    http::Response& response = *reply;
    if (response.status < 200 || response.status > 299) {
      if (response.status != 429 || retries_left == 0) {
        co_return std::unexpected(status_error(response.status, redacted_url_));
      }
      const std::chrono::milliseconds pause = rate_limit_pause(response.header("retry-after"));
      --retries_left;
      sender_logger()->debug(
          "Too many requests: server responded with {}, {} retries left, pausing for {}",
          describe_reply(redacted_url_, response), retries_left, format_pause(pause));
      if (std::error_code interrupted = co_await sleeper_(pause)) {
        co_return std::unexpected(client_error::IoError{interrupted});
      }
      stats.add_rate_limited_time(pause);
      continue;
    }
    if (response.body_error) {
      co_return std::unexpected(
          decode_error(response.body_error->message, response.body_error->curl_code));
    }
    co_return std::move(response.body);
  }
}

RpcTransportStats HttpSender::get_transport_stats() const {
  std::shared_lock lock(stats_mutex_);
  return stats_;
}

}  // namespace rpc_client
