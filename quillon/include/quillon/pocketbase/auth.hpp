#pragma once

// The superuser login, and the token it yields with the credentials that renew it. The transport
// (transport.hpp) obtains the token at start-up, renews it when PocketBase rejects it and
// attaches it to every request.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <optional>
#include <string>

#include "quillon/error.hpp"
#include "quillon/timed_client.hpp"

namespace quillon::pocketbase {

// Login paths, tried in this order: current servers, then servers from before superusers were
// an auth collection.
inline constexpr const char* kSuperuserLoginPath =
    "/api/collections/_superusers/auth-with-password";
inline constexpr const char* kLegacyAdminLoginPath = "/api/admins/auth-with-password";

// The time limit of every PocketBase request unless configured otherwise.
inline constexpr std::chrono::seconds kDefaultTimeout{60};

// The token and the credentials that renew it. Created once at start-up and owned by the
// transport; only the one main task touches it, so it has no lock.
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
  // is not configured (unauthorized) or the login fails; `token` is then left as it was.
  [[nodiscard]] boost::asio::awaitable<Result<void>> refresh_token(
      const TimedClient& client, std::chrono::milliseconds timeout);
};

// Logs in as superuser, trying each login path in turn while the server answers with a
// non-2xx status. A transport failure (unavailable), an undecodable answer or one without a
// string "token" (malformed) ends the attempt at that path. Refused at every path, the login is
// unauthorized, or unavailable when any refusal was a server's (refusal_code). `timeout` limits
// each login request.
[[nodiscard]] boost::asio::awaitable<Result<std::string>> authenticate_superuser(
    TimedClient client, std::string base_url, std::string email, std::string password,
    std::chrono::milliseconds timeout = kDefaultTimeout);

}  // namespace quillon::pocketbase
