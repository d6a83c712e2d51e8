#pragma once

// The cycle's port to the record store: the post record of each PDA, read and written.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "quillon/cycle/posts.hpp"
#include "quillon/error.hpp"
#include "quillon/logging/warning_sink.hpp"

namespace quillon {

// The per-PDA post records. A warning met on the way (a token renewed) goes to `warnings`, the
// lines of the PDA at hand.
class PostStore {
 public:
  virtual ~PostStore() = default;
  [[nodiscard]] virtual boost::asio::awaitable<Lookup> get_existing_post_record(
      const std::string& pda, WarningSink& warnings) = 0;
  [[nodiscard]] virtual boost::asio::awaitable<Result<void>> upsert_post_record(
      const std::string& pda, const std::optional<std::string>& record_id, std::int64_t posted_unix,
      WarningSink& warnings) = 0;
  // The write of a post whose first write failed, with the record id known then: as
  // upsert_post_record, except that a store which refuses a new record because the PDA has one
  // by now (another writer, or a write that landed unseen) updates that record instead.
  [[nodiscard]] virtual boost::asio::awaitable<Result<void>> rewrite_post_record(
      const std::string& pda, const std::optional<std::string>& record_id, std::int64_t posted_unix,
      WarningSink& warnings) {
    return upsert_post_record(pda, record_id, posted_unix, warnings);
  }
  // The records of all `pdas` at once. A store that cannot read many at once reads them one by
  // one; the first failure then fails them all.
  [[nodiscard]] virtual boost::asio::awaitable<Result<PostRecords>> get_existing_post_records(
      std::span<const std::string> pdas, WarningSink& warnings);
  // Every record posted at or after `since_unix`, by PDA; the first failure fails the whole
  // read. A store that cannot choose its records by time finds none, and every PDA is then
  // looked up as usual.
  [[nodiscard]] virtual boost::asio::awaitable<Result<PostRecords>> get_recent_post_records(
      std::int64_t since_unix, WarningSink& warnings);
};

}  // namespace quillon
