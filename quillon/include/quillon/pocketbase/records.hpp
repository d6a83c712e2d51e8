#pragma once

// Post records: one PocketBase record per PDA holding when the PDA was last posted to the sweep
// runner. The cycle reads the record before deciding whether a PDA is due and writes it after
// the post.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>

#include "http/client.hpp"
#include "quillon/error.hpp"
#include "quillon/pocketbase/auth.hpp"

namespace quillon::pocketbase {

struct PostRecord {
  // PocketBase's id of the record, to address the update.
  std::string id;
  // Seconds since the Unix epoch. Absent when the stored member is missing, not a JSON integer
  // (a fraction or an exponent counts as not an integer) or outside the signed 64-bit range.
  std::optional<std::int64_t> last_posted_unix;

  friend bool operator==(const PostRecord&, const PostRecord&) = default;
};

// Looks up the record of `pda`: nothing when the collection holds none. `pda` must be base58
// text (as the key encoder writes it), because it is placed in the lookup filter as it is.
[[nodiscard]] boost::asio::awaitable<Result<std::optional<PostRecord>>> get_existing_post_record(
    const http::Client& client, PocketbaseAuthContext& context, std::string base_url,
    std::string collection, std::string pda);

// Writes `posted_unix` for `pda`: an update of `record_id` when given, else a new record (which
// the unique index refuses when `pda` already has one).
[[nodiscard]] boost::asio::awaitable<Result<void>> upsert_post_record(
    const http::Client& client, PocketbaseAuthContext& context, std::string base_url,
    std::string collection, std::string pda, std::optional<std::string> record_id,
    std::int64_t posted_unix);

}  // namespace quillon::pocketbase
