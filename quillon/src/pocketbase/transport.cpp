#include "quillon/pocketbase/transport.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <utility>

#include "http/status.hpp"

namespace quillon::pocketbase {
namespace {

constexpr const char* kAuthRequired =
    "PocketBase auth is required. Set QUILLON_POCKETBASE_AUTH_TOKEN or both "
    "QUILLON_POCKETBASE_SUPERUSER_EMAIL and QUILLON_POCKETBASE_SUPERUSER_PASSWORD";

bool rejects_token(int status) {
  return status == 401 || status == 403;
}

// A request that the HTTP client refused before sending (a URL too long to set, say) is refused
// again when repeated as it is; any other transport failure may pass later.
ErrorCode transport_failure_code(const http::Error& error) {
  return error.curl_code == CURLE_URL_MALFORMAT || error.curl_code == CURLE_BAD_FUNCTION_ARGUMENT
             ? ErrorCode::kRejected
             : ErrorCode::kUnavailable;
}

}  // namespace

struct AuthorizedTransport::Renewal {
  explicit Renewal(const boost::asio::any_io_executor& executor)
      : done(executor, boost::asio::steady_timer::time_point::max()) {}
  boost::asio::steady_timer done;  // cancelled when the renewal ends
  std::optional<Error> failure;
};

AuthorizedTransport::AuthorizedTransport(TimedClient http, const PocketbaseSettings& settings)
    : http_(std::move(http)),
      context_{.base_url = settings.base_url,
               .token = settings.auth_token.value_or(""),
               .superuser_email = settings.superuser_email,
               .superuser_password = settings.superuser_password},
      timeout_(settings.timeout),
      token_configured_(settings.auth_token.has_value()) {}

boost::asio::awaitable<Result<void>> AuthorizedTransport::establish_auth_context() {
  if (token_configured_) co_return Result<void>{};
  if (!context_.superuser_email || !context_.superuser_password)
    co_return fail(ErrorCode::kUnauthorized, kAuthRequired);
  auto login = co_await authenticate_superuser(http_, context_.base_url, *context_.superuser_email,
                                               *context_.superuser_password, timeout_);
  if (!login) co_return std::unexpected(std::move(login.error()));
  context_.token = std::move(*login);
  co_return Result<void>{};
}

http::Request AuthorizedTransport::request(const Exchange& exchange) const {
  http::Request request = authorized_request(exchange.method, context_.base_url + exchange.path,
                                             context_.token, exchange.json_body, exchange.query);
  request.timeout = timeout_;
  return request;
}

boost::asio::awaitable<Result<http::Response>> AuthorizedTransport::send(const Exchange& exchange,
                                                                         WarningSink& warnings) {
  const std::uint64_t generation = generation_;
  auto first = co_await http_.send(request(exchange));
  if (!first) {
    co_return fail(transport_failure_code(first.error()), exchange.failed,
                   std::move(first.error().message));
  }
  if (!rejects_token(first->status)) co_return std::move(*first);

  warnings.warn(
      fmt::format("PocketBase request returned {}, refreshing auth token and retrying once",
                  http::status_text(first->status)));
  if (generation_ == generation) {
    auto refreshed = co_await renew();
    if (!refreshed) co_return std::unexpected(std::move(refreshed.error()));
  }

  auto second = co_await http_.send(request(exchange));
  if (!second) {
    co_return fail(transport_failure_code(second.error()), exchange.failed + " after token refresh",
                   std::move(second.error().message));
  }
  co_return std::move(*second);
}

boost::asio::awaitable<Result<http::Response>> AuthorizedTransport::send_expecting_success(
    const Exchange& exchange, WarningSink& warnings) {
  auto response = co_await send(exchange, warnings);
  if (response && !is_success(*response))
    co_return std::unexpected(refusal(exchange.refused, *response));
  co_return response;
}

boost::asio::awaitable<Result<void>> AuthorizedTransport::renew() {
  if (renewal_) {
    const std::shared_ptr<Renewal> renewal = renewal_;
    boost::system::error_code ended;
    co_await renewal->done.async_wait(
        boost::asio::redirect_error(boost::asio::use_awaitable, ended));
    if (renewal->failure) co_return std::unexpected(*renewal->failure);
    co_return Result<void>{};
  }
  const auto renewal = std::make_shared<Renewal>(co_await boost::asio::this_coro::executor);
  renewal_ = renewal;
  auto refreshed = co_await context_.refresh_token(http_, timeout_);
  if (refreshed) {
    ++generation_;
  } else {
    renewal->failure = refreshed.error();
  }
  renewal_.reset();
  renewal->done.cancel();
  co_return refreshed;
}

}  // namespace quillon::pocketbase
