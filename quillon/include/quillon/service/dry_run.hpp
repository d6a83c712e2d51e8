#pragma once

// What a dry run puts in place of the changes it does not make: at start-up a read of the
// collection that says what the bootstrap would change, and, when the collection does not exist
// yet, post records that are all missing.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>

#include "quillon/cycle/post_store.hpp"
#include "quillon/error.hpp"
#include "quillon/pocketbase/post_store.hpp"

namespace quillon {

// Reads the collection and logs "Would create PocketBase collection <name>" or "Would update
// PocketBase collection <name>" when the bootstrap would change it. Whether the collection
// exists, so that its records can be looked up.
[[nodiscard]] boost::asio::awaitable<Result<bool>> check_collection_for_dry_run(
    pocketbase::PocketbasePostStore& pocketbase, const std::string& collection);

// The records of a collection that a dry run did not create: none, found without a request.
class NoPostRecords final : public PostStore {
 public:
  boost::asio::awaitable<Lookup> get_existing_post_record(const std::string& pda,
                                                          WarningSink& warnings) override;
  // Refused: a dry run writes nothing.
  boost::asio::awaitable<Result<void>> upsert_post_record(const std::string& pda,
                                                          const std::optional<std::string>&,
                                                          std::int64_t, WarningSink&) override;
};

}  // namespace quillon
