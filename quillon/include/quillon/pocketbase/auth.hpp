#pragma once

// The PocketBase bearer token: obtained once at start-up (a configured token, or a superuser
// login), renewed by a fresh login when PocketBase rejects it, and attached to every request the
// record-store client sends (client.hpp).

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "http/client.hpp"
#include "quillon/error.hpp"

namespace quillon::pocketbase {

// Login paths, tried in this order: current servers, then servers from before superusers were
// an auth collection.
inline constexpr const char* kSuperuserLoginPath =
    "/api/collections/_superusers/auth-with-password";
inline constexpr const char* kLegacyAdminLoginPath = "/api/admins/auth-with-password";

// The token and the credentials that renew it. Created once at start-up and owned by the
// record-store client; only the one main task touches it, so it has no lock.
//
// The token and the password are secrets: this type deliberately has no operator<< and no fmt
// formatter, so it cannot end up in a log line by accident. Never log its members either.
struct PocketbaseAuthContext {
  // Without trailing "/"; request paths, which begin with "/", are appended to it.
  std::string base_url;
  std::string token;
  std::optional<std::string> superuser_email;
  std::optional<std::string> superuser_password;

  // Logs in again with the superuser credentials and replaces `token`. Fails when a credential
  // is not configured or the login fails; `token` is then left as it was.
  [[nodiscard]] boost::asio::awaitable<Result<void>> refresh_token(
      const http::Client& client, std::optional<std::chrono::milliseconds> timeout = std::nullopt);
};

// Logs in as superuser, trying each login path in turn while the server answers with a
// non-2xx status. A transport failure, an undecodable answer or one without a string "token"
// ends the attempt at that path. `timeout` limits each login request.
[[nodiscard]] boost::asio::awaitable<Result<std::string>> authenticate_superuser(
    const http::Client& client, std::string base_url, std::string email, std::string password,
    std::optional<std::chrono::milliseconds> timeout = std::nullopt);

// Builds one complete, unsent request carrying `token` as its bearer. Called once per attempt,
// so it must build from scratch every time.
using RequestBuilder = std::function<http::Request(const std::string& token)>;

}  // namespace quillon::pocketbase
