#pragma once

// The posts the runner answered whose record has not landed: the write failed, or a kill came
// between the answer and the write (then the journal brings them back). While such a post is
// within 4 hours its PDA is not posted again; the cycle writes its record again instead. After
// 4 hours it is dropped, and the PDA is due by the rule.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "quillon/journal/post_journal.hpp"

namespace quillon {

using PendingPost = journal::JournalEntry;

class PendingPosts {
 public:
  [[nodiscard]] bool empty() const { return posts_.empty(); }
  [[nodiscard]] std::size_t size() const { return posts_.size(); }
  [[nodiscard]] const PendingPost* find(const std::string& pda) const;

  void remember(PendingPost post);
  void forget(const std::string& pda) { posts_.erase(pda); }

  // Takes out every post that is no longer within 4 hours at `now_unix`.
  [[nodiscard]] std::vector<PendingPost> take_expired(std::int64_t now_unix);
  // The posts in PDA order.
  [[nodiscard]] std::vector<PendingPost> all() const;

 private:
  std::map<std::string, PendingPost> posts_;
};

}  // namespace quillon
