#include "quillon/pocketbase/auth.hpp"

#include <array>
#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>
#include <utility>

#include "http/status.hpp"
#include "quillon/logging.hpp"
#include "quillon/pocketbase/exchange.hpp"

namespace quillon::pocketbase {
namespace {

constexpr std::array kLoginPaths{kSuperuserLoginPath, kLegacyAdminLoginPath};

constexpr const char* kAuthRequired =
    "PocketBase auth is required. Set QUILLON_POCKETBASE_AUTH_TOKEN or both "
    "QUILLON_POCKETBASE_SUPERUSER_EMAIL and QUILLON_POCKETBASE_SUPERUSER_PASSWORD";

bool rejects_token(int status) {
  return status == 401 || status == 403;
}

}  // namespace

boost::asio::awaitable<Result<std::string>> authenticate_superuser(const http::Client& client,
                                                                   std::string base_url,
                                                                   std::string email,
                                                                   std::string password) {
  const std::string body = boost::json::serialize(
      boost::json::object{{"identity", std::move(email)}, {"password", std::move(password)}});
  for (const std::string path : kLoginPaths) {
    auto response = co_await client.send(
        http::Request{.method = http::Method::kPost, .url = base_url + path, .json_body = body});
    if (!response) {
      co_return fail("failed PocketBase auth request at " + path, response.error().message);
    }
    // A path this server does not serve (404 from the other generation) or refused
    // credentials: the next path may still succeed.
    if (!is_success(*response)) continue;

    auto answer = parse_json_body(*response);
    if (!answer) {
      co_return fail("failed to parse PocketBase auth response at " + path,
                     std::move(answer.error()));
    }
    const boost::json::object* object = answer->if_object();
    const boost::json::value* token = object ? object->if_contains("token") : nullptr;
    if (token == nullptr || !token->is_string()) {
      co_return fail("PocketBase auth response missing token at " + path);
    }
    co_return std::string(token->get_string());
  }
  co_return fail("PocketBase superuser auth failed for all known endpoints");
}

boost::asio::awaitable<Result<void>> PocketbaseAuthContext::refresh_token(
    const http::Client& client) {
  if (!superuser_email || !superuser_password) {
    co_return fail(
        "PocketBase auth token expired and cannot be refreshed without superuser credentials");
  }
  auto renewed =
      co_await authenticate_superuser(client, base_url, *superuser_email, *superuser_password);
  if (!renewed) co_return std::unexpected(std::move(renewed.error()));
  token = std::move(*renewed);
  logger().info("Refreshed PocketBase auth token");
  co_return Result<void>{};
}

boost::asio::awaitable<Result<PocketbaseAuthContext>> establish_auth_context(
    const http::Client& client, std::string base_url, std::optional<std::string> token,
    std::optional<std::string> superuser_email, std::optional<std::string> superuser_password) {
  PocketbaseAuthContext context{.base_url = std::move(base_url),
                                .superuser_email = std::move(superuser_email),
                                .superuser_password = std::move(superuser_password)};
  if (token) {
    context.token = std::move(*token);
  } else if (context.superuser_email && context.superuser_password) {
    auto login = co_await authenticate_superuser(client, context.base_url, *context.superuser_email,
                                                 *context.superuser_password);
    if (!login) co_return std::unexpected(std::move(login.error()));
    context.token = std::move(*login);
  } else {
    co_return fail(kAuthRequired);
  }
  co_return context;
}

boost::asio::awaitable<Result<http::Response>> send_with_auth_retry(
    const http::Client& client, PocketbaseAuthContext& context, RequestBuilder build,
    std::string failure_context, std::string retry_failure_context) {
  auto first = co_await client.send(build(context.token));
  if (!first) co_return fail(std::move(failure_context), std::move(first.error().message));
  if (!rejects_token(first->status)) co_return std::move(*first);

  logger().warn("PocketBase request returned {}, refreshing auth token and retrying once",
                http::status_text(first->status));
  auto refreshed = co_await context.refresh_token(client);
  if (!refreshed) co_return std::unexpected(std::move(refreshed.error()));

  auto second = co_await client.send(build(context.token));
  if (!second) {
    co_return fail(std::move(retry_failure_context), std::move(second.error().message));
  }
  co_return std::move(*second);
}

}  // namespace quillon::pocketbase
