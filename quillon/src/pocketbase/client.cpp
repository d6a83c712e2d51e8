#include "quillon/pocketbase/client.hpp"

#include <fmt/format.h>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <utility>

#include "http/status.hpp"
#include "quillon/logging.hpp"
#include "quillon/pocketbase/exchange.hpp"

namespace quillon::pocketbase {
namespace {

constexpr const char* kAuthRequired =
    "PocketBase auth is required. Set QUILLON_POCKETBASE_AUTH_TOKEN or both "
    "QUILLON_POCKETBASE_SUPERUSER_EMAIL and QUILLON_POCKETBASE_SUPERUSER_PASSWORD";

bool rejects_token(int status) {
  return status == 401 || status == 403;
}

}  // namespace

struct PocketbaseClient::Renewal {
  explicit Renewal(const boost::asio::any_io_executor& executor)
      : done(executor, boost::asio::steady_timer::time_point::max()) {}
  boost::asio::steady_timer done;  // cancelled when the renewal ends
  std::optional<Error> failure;
};

PocketbaseClient::PocketbaseClient(http::Client http, PocketbaseSettings settings)
    : http_(std::move(http)),
      context_{.base_url = std::move(settings.base_url),
               .token = settings.auth_token.value_or(""),
               .superuser_email = std::move(settings.superuser_email),
               .superuser_password = std::move(settings.superuser_password)},
      collection_(std::move(settings.collection)),
      timeout_(settings.timeout),
      token_configured_(settings.auth_token.has_value()) {}

boost::asio::awaitable<Result<void>> PocketbaseClient::establish_auth_context() {
  if (token_configured_) co_return Result<void>{};
  if (!context_.superuser_email || !context_.superuser_password) co_return fail(kAuthRequired);
  auto login = co_await authenticate_superuser(http_, context_.base_url, *context_.superuser_email,
                                               *context_.superuser_password, timeout_);
  if (!login) co_return std::unexpected(std::move(login.error()));
  context_.token = std::move(*login);
  co_return Result<void>{};
}

boost::asio::awaitable<Result<http::Response>> PocketbaseClient::send_with_auth_retry(
    RequestBuilder build, std::string failure_context, std::string retry_failure_context,
    WarningSink& warnings) {
  const std::uint64_t renewals_before = renewals_;
  auto first = co_await http_.send(build(context_.token));
  if (!first) co_return fail(std::move(failure_context), std::move(first.error().message));
  if (!rejects_token(first->status)) co_return std::move(*first);

  warnings.warn(
      fmt::format("PocketBase request returned {}, refreshing auth token and retrying once",
                  http::status_text(first->status)));
  if (renewals_ == renewals_before) {
    auto refreshed = co_await renew();
    if (!refreshed) co_return std::unexpected(std::move(refreshed.error()));
  }

  auto second = co_await http_.send(build(context_.token));
  if (!second) {
    co_return fail(std::move(retry_failure_context), std::move(second.error().message));
  }
  co_return std::move(*second);
}

boost::asio::awaitable<Result<void>> PocketbaseClient::renew() {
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
    ++renewals_;
  } else {
    renewal->failure = refreshed.error();
  }
  renewal_.reset();
  renewal->done.cancel();
  co_return refreshed;
}

boost::asio::awaitable<Result<http::Response>> PocketbaseClient::send(const Exchange& exchange,
                                                                      WarningSink& warnings) {
  const std::string url = context_.base_url + exchange.path;
  co_return co_await send_with_auth_retry(
      [&](const std::string& token) {
        http::Request request =
            authorized_request(exchange.method, url, token, exchange.json_body, exchange.query);
        request.timeout = timeout_;
        return request;
      },
      exchange.failed, exchange.failed + " after token refresh", warnings);
}

boost::asio::awaitable<Result<http::Response>> PocketbaseClient::send_expecting_success(
    Exchange exchange, WarningSink& warnings) {
  auto response = co_await send(exchange, warnings);
  if (response && !is_success(*response))
    co_return fail(status_failure(exchange.refused, *response));
  co_return response;
}

std::string PocketbaseClient::collection_path() const {
  return "/api/collections/" + collection_;
}

}  // namespace quillon::pocketbase
