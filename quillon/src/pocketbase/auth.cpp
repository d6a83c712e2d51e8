#include "quillon/pocketbase/auth.hpp"

#include <array>
#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>
#include <utility>

#include "quillon/logging/logging.hpp"
#include "quillon/pocketbase/exchange.hpp"

namespace quillon::pocketbase {
namespace {

constexpr std::array kLoginPaths{kSuperuserLoginPath, kLegacyAdminLoginPath};

}  // namespace

boost::asio::awaitable<Result<std::string>> authenticate_superuser(
    TimedClient client, std::string base_url, std::string email, std::string password,
    std::chrono::milliseconds timeout) {
  const std::string body = boost::json::serialize(
      boost::json::object{{"identity", std::move(email)}, {"password", std::move(password)}});
  // Refused at every path: by the server's fault when any refusal was one (a 5xx, say), else
  // the credentials are not good.
  ErrorCode refused = ErrorCode::kUnauthorized;
  for (const std::string path : kLoginPaths) {
    auto response = co_await client.send(http::Request{.method = http::Method::kPost,
                                                       .url = base_url + path,
                                                       .json_body = body,
                                                       .timeout = timeout,
                                                       .body_limit = kReplyLimit});
    if (!response) {
      co_return fail(ErrorCode::kUnavailable, "failed PocketBase auth request at " + path,
                     response.error().message);
    }
    // A path this server does not serve (404 from the other generation) or refused
    // credentials: the next path may still succeed.
    if (!is_success(*response)) {
      if (refusal_code(*response) == ErrorCode::kUnavailable) refused = ErrorCode::kUnavailable;
      continue;
    }

    auto answer = parse_json_body(*response);
    if (!answer) {
      co_return fail(ErrorCode::kMalformed, "failed to parse PocketBase auth response at " + path,
                     std::move(answer.error()));
    }
    const boost::json::object* object = answer->if_object();
    const boost::json::value* token = object ? object->if_contains("token") : nullptr;
    if (token == nullptr || !token->is_string()) {
      co_return fail(ErrorCode::kMalformed, "PocketBase auth response missing token at " + path);
    }
    co_return std::string(token->get_string());
  }
  co_return fail(refused, "PocketBase superuser auth failed for all known endpoints");
}

boost::asio::awaitable<Result<void>> PocketbaseAuthContext::refresh_token(
    const TimedClient& client, std::chrono::milliseconds timeout) {
  if (!superuser_email || !superuser_password) {
    co_return fail(
        ErrorCode::kUnauthorized,
        "PocketBase auth token expired and cannot be refreshed without superuser credentials");
  }
  auto renewed = co_await authenticate_superuser(client, base_url, *superuser_email,
                                                 *superuser_password, timeout);
  if (!renewed) co_return std::unexpected(std::move(renewed.error()));
  token = std::move(*renewed);
  logger().info("Refreshed PocketBase auth token");
  co_return Result<void>{};
}

}  // namespace quillon::pocketbase
