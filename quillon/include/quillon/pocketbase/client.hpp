#pragma once

// The record-store client: one PocketBase server, one collection of post records, and the
// bearer token every request carries. It establishes the token at start-up, brings the
// collection into shape, and reads and writes the post record of each PDA.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "http/client.hpp"
#include "quillon/cycle.hpp"
#include "quillon/error.hpp"
#include "quillon/pocketbase/auth.hpp"
#include "quillon/pocketbase/records.hpp"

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
  std::optional<std::chrono::milliseconds> timeout;
};

class PocketbaseClient final : public PostStore {
 public:
  // Sends nothing: establish_auth_context comes first.
  PocketbaseClient(http::Client http, PocketbaseSettings settings);

  // The start-up step. A configured token is taken as it is, without a request (the first
  // call tries it). Otherwise both credentials are needed, and the token comes from a
  // superuser login. The credentials are kept either way, so a configured token can be renewed.
  [[nodiscard]] boost::asio::awaitable<Result<void>> establish_auth_context();

  // Reads the collection and then creates it (answer 404) or patches in what it lacks: a text
  // field "pda", a number field "last_posted_unix" and a unique index on "pda". Everything else
  // the collection holds is sent back unchanged; a complete collection is left without a write.
  [[nodiscard]] boost::asio::awaitable<Result<void>> ensure_pocketbase_collection();

  // Looks up the record of `pda`: nothing when the collection holds none. `pda` must be base58
  // text (as the key encoder writes it), because it is placed in the lookup filter as it is.
  [[nodiscard]] boost::asio::awaitable<Result<std::optional<PostRecord>>> get_existing_post_record(
      const std::string& pda, WarningSink& warnings) override;

  // Writes `posted_unix` for `pda`: an update of `record_id` when given, else a new record
  // (which the unique index refuses when `pda` already has one).
  [[nodiscard]] boost::asio::awaitable<Result<void>> upsert_post_record(
      const std::string& pda, const std::optional<std::string>& record_id, std::int64_t posted_unix,
      WarningSink& warnings) override;

  // The same for callers that work for no PDA's block: warnings are written at once.
  [[nodiscard]] boost::asio::awaitable<Result<std::optional<PostRecord>>> get_existing_post_record(
      const std::string& pda) {
    ImmediateWarnings warnings;
    co_return co_await get_existing_post_record(pda, warnings);
  }
  [[nodiscard]] boost::asio::awaitable<Result<void>> upsert_post_record(
      const std::string& pda, const std::optional<std::string>& record_id,
      std::int64_t posted_unix) {
    ImmediateWarnings warnings;
    co_return co_await upsert_post_record(pda, record_id, posted_unix, warnings);
  }

  // Sends the request built with the current token. A 401 or 403 answer is warned of in
  // `warnings`, renews the token and sends a rebuilt request once more; that second answer is
  // returned whatever its status. Any other status is returned as it is, for the caller to judge. A
  // transport failure becomes `failure_context` (first attempt) or `retry_failure_context` (after
  // the renewal) with the transport error as cause; a failed renewal is returned unchanged.
  //
  // Several requests may be in flight at once (on one strand). A renewal is then done once:
  // requests refused while it is in progress wait for it, and a request refused with a token
  // that has been renewed since it was sent repeats at once with the new one.
  [[nodiscard]] boost::asio::awaitable<Result<http::Response>> send_with_auth_retry(
      RequestBuilder build, std::string failure_context, std::string retry_failure_context,
      WarningSink& warnings);

  [[nodiscard]] const PocketbaseAuthContext& context() const { return context_; }
  // How often a rejected token has been renewed successfully.
  [[nodiscard]] std::uint64_t token_renewals() const { return renewals_; }

 private:
  // One authorised request to `path` whose answer must be a 2xx. `failed` names the exchange
  // when no answer arrives ("failed PocketBase lookup for pda=…"); `refused` names it when the
  // answer has another status ("PocketBase lookup failed for pda=…").
  struct Exchange {
    http::Method method = http::Method::kGet;
    std::string path;
    std::optional<std::string> json_body;
    std::vector<std::pair<std::string, std::string>> query;
    std::string failed;
    std::string refused;
  };
  [[nodiscard]] boost::asio::awaitable<Result<http::Response>> send_expecting_success(
      Exchange exchange, WarningSink& warnings);
  [[nodiscard]] boost::asio::awaitable<Result<http::Response>> send(const Exchange& exchange,
                                                                    WarningSink& warnings);

  [[nodiscard]] std::string collection_path() const;

  // Renews the token, or waits for the renewal in progress and shares its outcome.
  [[nodiscard]] boost::asio::awaitable<Result<void>> renew();
  struct Renewal;

  http::Client http_;
  PocketbaseAuthContext context_;
  std::string collection_;
  std::optional<std::chrono::milliseconds> timeout_;
  bool token_configured_ = false;
  std::uint64_t renewals_ = 0;        // tokens obtained by renewal so far
  std::shared_ptr<Renewal> renewal_;  // the renewal in progress
};

}  // namespace quillon::pocketbase
