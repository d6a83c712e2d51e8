#pragma once

// The posts as the cycle knows them: a PDA's post record as the record store holds it, what a
// lookup of one finds, and a post whose record has not landed yet. The record store and the post
// journal convert to and from these at their edge; nothing here knows either of them.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "quillon/error.hpp"

namespace quillon {

// The record of one PDA: when it was last posted to the sweep runner.
struct PostRecord {
  // The store's id of the record, to address the update.
  std::string id;
  // Seconds since the Unix epoch. Absent when the stored time is missing, not an integer or
  // outside the signed 64-bit range.
  std::optional<std::int64_t> last_posted_unix;

  friend bool operator==(const PostRecord&, const PostRecord&) = default;
};

// The records of several PDAs read at once, by PDA; a PDA without a record is not in it.
using PostRecords = std::unordered_map<std::string, PostRecord>;

// The lookup of one PDA's record: found, absent (the store holds none for it), or failed.
using Lookup = Result<std::optional<PostRecord>>;

// One post whose record has not landed (pending_posts.hpp): its PDA and key, whether the runner
// answered it, and for an answered one the id of its record if one was found before the post.
struct PendingPost {
  std::string pda;
  // Answered: when the runner answered, the time its record holds. Not answered yet: when the
  // post was first sent. The post is kept for 4 hours from it.
  std::int64_t posted_unix = 0;
  std::optional<std::string> record_id;
  // The post's Idempotency-Key; empty in a post kept by a journal of layout 1.
  std::string key;
  bool answered = true;

  friend bool operator==(const PendingPost&, const PendingPost&) = default;
};

}  // namespace quillon
