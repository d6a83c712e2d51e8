#include "quillon/cycle/pending_posts.hpp"

#include <utility>

#include "quillon/cycle/cycle_observer.hpp"
#include "quillon/cycle/repost_window.hpp"
#include "quillon/logging/logging.hpp"

namespace quillon {

const PendingPost* PendingPosts::find(const std::string& pda) const {
  const auto found = posts_.find(pda);
  return found == posts_.end() ? nullptr : &found->second;
}

const PendingPost* PendingPosts::find_answered(const std::string& pda) const {
  const PendingPost* post = find(pda);
  return post != nullptr && post->answered ? post : nullptr;
}

void PendingPosts::remember(PendingPost post) {
  forget(post.pda);
  if (post.answered) ++answered_;
  std::string pda = post.pda;
  posts_.emplace(std::move(pda), std::move(post));
}

void PendingPosts::forget(const std::string& pda) {
  const auto found = posts_.find(pda);
  if (found == posts_.end()) return;
  if (found->second.answered) --answered_;
  posts_.erase(found);
}

std::vector<PendingPost> PendingPosts::expire(std::int64_t now_unix, CycleObserver& observer) {
  std::vector<PendingPost> expired;
  for (auto it = posts_.begin(); it != posts_.end();) {
    if (posted_recently(now_unix, it->second.posted_unix)) {
      ++it;
      continue;
    }
    // A key that got no answer for 4 hours goes without a word: its PDA was due all along.
    if (it->second.answered) {
      --answered_;
      observer.post_expired();
      logger().warn("Failed to record the post of {} within 4 hours; it is due again", it->first);
    }
    expired.push_back(std::move(it->second));
    it = posts_.erase(it);
  }
  return expired;
}

std::vector<PendingPost> PendingPosts::take_all() {
  std::vector<PendingPost> all;
  all.reserve(posts_.size());
  for (auto& [pda, post] : posts_)
    all.push_back(std::move(post));
  posts_.clear();
  answered_ = 0;
  return all;
}

std::vector<PendingPost> PendingPosts::all_answered() const {
  std::vector<PendingPost> posts;
  posts.reserve(answered_);
  for (const auto& [pda, post] : posts_) {
    if (post.answered) posts.push_back(post);
  }
  return posts;
}

}  // namespace quillon
