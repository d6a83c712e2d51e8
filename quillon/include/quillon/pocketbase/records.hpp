#pragma once

// Post records: one PocketBase record per PDA holding when the PDA was last posted to the sweep
// runner. The cycle reads the record before deciding whether a PDA is due and writes it after
// the post.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

namespace quillon::pocketbase {

struct PostRecord {
  // PocketBase's id of the record, to address the update.
  std::string id;
  // Seconds since the Unix epoch. Absent when the stored member is missing, not a JSON integer
  // (a fraction or an exponent counts as not an integer) or outside the signed 64-bit range.
  std::optional<std::int64_t> last_posted_unix;

  friend bool operator==(const PostRecord&, const PostRecord&) = default;
};

// The records of several PDAs read at once, by PDA; a PDA without a record is not in it.
using PostRecords = std::unordered_map<std::string, PostRecord>;

}  // namespace quillon::pocketbase
