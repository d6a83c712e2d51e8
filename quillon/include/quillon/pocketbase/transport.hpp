#pragma once

// The authorised transport to PocketBase: the bearer token (a configured one, or a superuser
// login), its renewal when PocketBase rejects it, and every request that carries it. The
// collection bootstrap and the post records are built on it (post_store.hpp).

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "http/client.hpp"
#include "quillon/error.hpp"
#include "quillon/logging/warning_sink.hpp"
#include "quillon/pocketbase/auth.hpp"
#include "quillon/pocketbase/exchange.hpp"
#include "quillon/timed_client.hpp"

namespace quillon::pocketbase {

// Where the record store is and how to sign in to it.
struct PocketbaseSettings {
  // Without trailing "/"; request paths, which begin with "/", are appended to it.
  std::string base_url;
  std::string collection;
  std::optional<std::string> auth_token;
  std::optional<std::string> superuser_email;
  std::optional<std::string> superuser_password;
  // Total time limit of every request (login, renewal, collection, lookup, write); a request cut
  // by it fails as one that got no answer.
  std::chrono::milliseconds timeout = kDefaultTimeout;
};

class AuthorizedTransport {
 public:
  // Sends nothing: establish_auth_context comes first. The collection is not its concern.
  AuthorizedTransport(TimedClient http, const PocketbaseSettings& settings);

  // The start-up step. A configured token is taken as it is, without a request (the first
  // call tries it). Otherwise both credentials are needed (unauthorized without them), and the
  // token comes from a superuser login. The credentials are kept either way, so a configured token
  // can be renewed.
  [[nodiscard]] boost::asio::awaitable<Result<void>> establish_auth_context();

  // Sends the exchange with the current token. A 401 or 403 answer is warned of in `warnings`,
  // renews the token and sends the exchange once more; that second answer is returned whatever
  // its status. Any other status is returned as it is, for the caller to judge. A transport
  // failure becomes `exchange.failed` (with " after token refresh" after the renewal) with the
  // transport error as cause, unavailable (rejected when the HTTP client refused the request
  // before sending it); a failed renewal is returned unchanged.
  //
  // Several exchanges may be in flight at once (on one strand). A renewal is then done once:
  // exchanges refused while it is in progress wait for it, and one refused with a token of an
  // older generation repeats at once with the new one.
  [[nodiscard]] boost::asio::awaitable<Result<http::Response>> send(const Exchange& exchange,
                                                                    WarningSink& warnings);
  // As send, but an answer other than 2xx fails as `exchange.refused`, coded by its status and
  // body (refusal_code).
  [[nodiscard]] boost::asio::awaitable<Result<http::Response>> send_expecting_success(
      const Exchange& exchange, WarningSink& warnings);

  [[nodiscard]] const PocketbaseAuthContext& context() const { return context_; }
  // How often a rejected token has been renewed successfully.
  [[nodiscard]] std::uint64_t token_renewals() const { return generation_; }

 private:
  [[nodiscard]] http::Request request(const Exchange& exchange) const;
  // Renews the token, or waits for the renewal in progress and shares its outcome.
  [[nodiscard]] boost::asio::awaitable<Result<void>> renew();
  struct Renewal;

  TimedClient http_;
  PocketbaseAuthContext context_;
  std::chrono::milliseconds timeout_;
  bool token_configured_;
  std::uint64_t generation_ = 0;      // of the token: how often it has been renewed
  std::shared_ptr<Renewal> renewal_;  // the renewal in progress
};

}  // namespace quillon::pocketbase
