#include "quillon/pending_posts.hpp"

#include <utility>

#include "quillon/cycle.hpp"

namespace quillon {

const PendingPost* PendingPosts::find(const std::string& pda) const {
  const auto found = posts_.find(pda);
  return found == posts_.end() ? nullptr : &found->second;
}

void PendingPosts::remember(PendingPost post) {
  std::string pda = post.pda;
  posts_.insert_or_assign(std::move(pda), std::move(post));
}

std::vector<PendingPost> PendingPosts::take_expired(std::int64_t now_unix) {
  std::vector<PendingPost> expired;
  for (auto it = posts_.begin(); it != posts_.end();) {
    if (posted_recently(now_unix, it->second.posted_unix)) {
      ++it;
      continue;
    }
    expired.push_back(std::move(it->second));
    it = posts_.erase(it);
  }
  return expired;
}

std::vector<PendingPost> PendingPosts::all() const {
  std::vector<PendingPost> posts;
  posts.reserve(posts_.size());
  for (const auto& [pda, post] : posts_)
    posts.push_back(post);
  return posts;
}

}  // namespace quillon
