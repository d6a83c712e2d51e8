#pragma once

// The record store: the PostStore of one collection of post records on one PocketBase server,
// reached through the authorised transport (transport.hpp). It brings the collection into shape
// at start-up, and reads and writes the post record of each PDA.
//
// Its methods live with what they speak: the collection's bootstrap and check in
// src/pocketbase/collection.cpp, the post records' reads and writes in src/pocketbase/records.cpp.

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "http/client.hpp"
#include "quillon/cycle/post_store.hpp"
#include "quillon/error.hpp"
#include "quillon/pocketbase/collection.hpp"
#include "quillon/pocketbase/records.hpp"
#include "quillon/pocketbase/transport.hpp"

namespace quillon::pocketbase {

class PocketbasePostStore final : public PostStore {
 public:
  // Sends nothing: establish_auth_context comes first.
  PocketbasePostStore(TimedClient http, PocketbaseSettings settings)
      : transport_(std::move(http), settings), collection_(std::move(settings.collection)) {}

  // See AuthorizedTransport::establish_auth_context.
  [[nodiscard]] boost::asio::awaitable<Result<void>> establish_auth_context() {
    return transport_.establish_auth_context();
  }

  // Reads the collection and then creates it (answer 404) or patches in what it lacks: a text
  // field "pda", a number field "last_posted_unix" and a unique index on "pda". Everything else
  // the collection holds is sent back unchanged; a complete collection is left without a write.
  [[nodiscard]] boost::asio::awaitable<Result<void>> ensure_pocketbase_collection();
  // Reads the collection as the bootstrap does, and says what the bootstrap would change.
  [[nodiscard]] boost::asio::awaitable<Result<CollectionChange>> check_pocketbase_collection();

  // Looks up the record of `pda`: nothing when the collection holds none. `pda` must be base58
  // text (as the key encoder writes it), because it is placed in the lookup filter as it is.
  [[nodiscard]] boost::asio::awaitable<Lookup> get_existing_post_record(
      const std::string& pda, WarningSink& warnings) override;

  // Reads the records of all `pdas` with list requests whose filters match any of them, as
  // many PDAs in each as PocketBase's filter limits let in (lookup_filter.hpp), one after
  // another. The first failure fails the whole read.
  [[nodiscard]] boost::asio::awaitable<Result<PostRecords>> get_existing_post_records(
      std::span<const std::string> pdas, WarningSink& warnings) override;

  // Reads every record posted at or after `since_unix` in pages of kMaxPerPage records sorted by
  // id, each page the records after the last id of the one before (not a page number, so that a
  // late page costs PocketBase no more than the first), without a total count, until a page
  // comes back empty. Fails, with what it was reading, on the first page that fails, does not
  // parse, or holds a record without an id, without a "pda" or whose "pda" is not key text.
  [[nodiscard]] boost::asio::awaitable<Result<PostRecords>> get_recent_post_records(
      std::int64_t since_unix, WarningSink& warnings) override;

  // Writes `posted_unix` for `pda`: an update of `record_id` when given, else a new record
  // (which the unique index refuses when `pda` already has one).
  [[nodiscard]] boost::asio::awaitable<Result<void>> upsert_post_record(
      const std::string& pda, const std::optional<std::string>& record_id, std::int64_t posted_unix,
      WarningSink& warnings) override;

  // As upsert_post_record; a new record that the unique index refuses is looked up and updated.
  [[nodiscard]] boost::asio::awaitable<Result<void>> rewrite_post_record(
      const std::string& pda, const std::optional<std::string>& record_id, std::int64_t posted_unix,
      WarningSink& warnings) override;

  [[nodiscard]] const AuthorizedTransport& transport() const { return transport_; }
  [[nodiscard]] const PocketbaseAuthContext& context() const { return transport_.context(); }
  [[nodiscard]] std::uint64_t token_renewals() const { return transport_.token_renewals(); }

 private:
  [[nodiscard]] std::string collection_path() const { return "/api/collections/" + collection_; }
  // One page of the collection's records, parsed; `what` names the PDAs asked for ("pda=…") in
  // every failure.
  [[nodiscard]] boost::asio::awaitable<Result<boost::json::value>> list_records(
      std::vector<std::pair<std::string, std::string>> query, const std::string& what,
      WarningSink& warnings);
  [[nodiscard]] Exchange upsert_exchange(const std::string& pda,
                                         const std::optional<std::string>& record_id,
                                         std::int64_t posted_unix) const;
  [[nodiscard]] boost::asio::awaitable<Result<CollectionPlan>> plan_collection(
      WarningSink& warnings);

  AuthorizedTransport transport_;
  std::string collection_;
};

}  // namespace quillon::pocketbase
