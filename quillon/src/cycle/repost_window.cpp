#include "quillon/cycle/repost_window.hpp"

namespace quillon {

bool posted_recently(std::int64_t now_unix, std::int64_t last_posted_unix) {
  std::int64_t elapsed = 0;
  if (__builtin_sub_overflow(now_unix, last_posted_unix, &elapsed)) return false;
  return elapsed <= kRepostWindowSeconds;
}

bool dated_ahead(std::int64_t now_unix, std::int64_t last_posted_unix) {
  std::int64_t ahead = 0;
  if (__builtin_sub_overflow(last_posted_unix, now_unix, &ahead)) return false;
  return ahead > kClockSkewSeconds;
}

}  // namespace quillon
