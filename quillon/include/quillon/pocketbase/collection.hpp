#pragma once

// Collection bootstrap: at start-up, make sure the post-record collection exists with a text
// field "pda", a number field "last_posted_unix" and a unique index on "pda". A missing
// collection is created; an existing one gets only what it lacks, with everything else it
// already holds sent back unchanged; a complete one is left alone without a write.

#include <boost/asio/awaitable.hpp>
#include <boost/json/array.hpp>
#include <string>
#include <string_view>
#include <utility>

#include "http/client.hpp"
#include "quillon/error.hpp"
#include "quillon/pocketbase/auth.hpp"

namespace quillon::pocketbase {

// Reads the collection and then creates it (answer 404) or patches in what it lacks. Every
// request goes through `send_with_auth_retry`. `base_url` is the context's base URL.
[[nodiscard]] boost::asio::awaitable<Result<void>> ensure_pocketbase_collection(
    const http::Client& client, PocketbaseAuthContext& context, std::string base_url,
    std::string collection);

// Appends the "pda" and "last_posted_unix" definitions that `fields` lacks, matching on the
// member "name" only; the flag tells whether anything was appended. Existing entries, whatever
// their type or shape, are kept as they are.
[[nodiscard]] std::pair<boost::json::array, bool> ensure_field_definitions(
    boost::json::array fields);

// Maps every character (Unicode scalar value) to one: ASCII letters and digits stay, every other
// character becomes "_". Each byte of malformed UTF-8 counts as one character.
[[nodiscard]] std::string sanitize_index_name(std::string_view name);

// The unique-index definition the collection needs:
// CREATE UNIQUE INDEX `idx_<sanitized collection>_pda_unique` ON `<collection>` (`pda`)
[[nodiscard]] std::string unique_pda_index(std::string_view collection);

}  // namespace quillon::pocketbase
