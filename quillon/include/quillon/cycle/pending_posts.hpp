#pragma once

// The posts whose record has not landed, by PDA, each with its Idempotency-Key:
// - Not answered yet: the runner request is about to go out, or got no answer (a time limit, a
//   lost or cut connection, a kill before the answer came). The PDA is due again, and its repeat
//   carries this key while the post is within 4 hours of its first attempt.
// - Answered: the record write failed, or a kill came between the answer and the write (then the
//   journal brings the post back). While such a post is within 4 hours its PDA is not posted
//   again; the cycle writes its record again instead.
// Once its record lands a post is forgotten; after 4 hours it is dropped, and a post of its PDA
// from then on carries a new key.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "quillon/cycle/posts.hpp"

namespace quillon {

class CycleObserver;

class PendingPosts {
 public:
  [[nodiscard]] bool empty() const { return posts_.empty(); }
  // How many posts the runner answered whose record has not landed.
  [[nodiscard]] std::size_t answered() const { return answered_; }
  [[nodiscard]] const PendingPost* find(const std::string& pda) const;
  // The post of `pda` when the runner answered it.
  [[nodiscard]] const PendingPost* find_answered(const std::string& pda) const;

  // Takes the place of any post of the same PDA.
  void remember(PendingPost post);
  void forget(const std::string& pda);

  // Takes out every post that is no longer within 4 hours at `now_unix`, in PDA order, and tells
  // of each answered one: `observer` hears post_expired() and a warning says that its record did
  // not land and its PDA is due again. The caller drops the posts taken out from the journal.
  [[nodiscard]] std::vector<PendingPost> expire(std::int64_t now_unix, CycleObserver& observer);
  // Takes out every post, in PDA order.
  [[nodiscard]] std::vector<PendingPost> take_all();
  // The answered posts in PDA order.
  [[nodiscard]] std::vector<PendingPost> all_answered() const;

 private:
  std::map<std::string, PendingPost> posts_;
  std::size_t answered_ = 0;
};

}  // namespace quillon
