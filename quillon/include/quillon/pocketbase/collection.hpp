#pragma once

// What the post-record collection must hold: a text field "pda", a number field
// "last_posted_unix" and a unique index on "pda" (the bootstrap itself is
// PocketbasePostStore::ensure_pocketbase_collection).

#include <boost/json/array.hpp>
#include <string>
#include <string_view>
#include <utility>

#include "http/client.hpp"
#include "quillon/pocketbase/exchange.hpp"

namespace quillon::pocketbase {

enum class CollectionChange {
  kNone,    // the collection holds what it needs
  kCreate,  // there is no such collection
  kUpdate,  // a field or the unique index is missing
};

// What the collection needs, and the request that supplies it (none for kNone).
struct CollectionPlan {
  CollectionChange change = CollectionChange::kNone;
  Exchange request;
};

// Appends the "pda" and "last_posted_unix" definitions that `fields` lacks, matching on the
// member "name" only; the flag tells whether anything was appended. Existing entries, whatever
// their type or shape, are kept as they are.
[[nodiscard]] std::pair<boost::json::array, bool> ensure_field_definitions(
    boost::json::array fields);

// Maps every character (Unicode scalar value) to one: ASCII letters and digits stay, every other
// character becomes "_". Each byte of malformed UTF-8 counts as one character.
[[nodiscard]] std::string sanitize_index_name(std::string_view name);

// Whether PocketBase refused to create a collection because one of that name exists (another
// instance may have created it since this one looked).
[[nodiscard]] bool refused_as_taken_name(const http::Response& response);

// The unique-index definition the collection needs:
// CREATE UNIQUE INDEX `idx_<sanitized collection>_pda_unique` ON `<collection>` (`pda`)
[[nodiscard]] std::string unique_pda_index(std::string_view collection);

}  // namespace quillon::pocketbase
