#pragma once

// The 4-hour rule: a PDA is posted at most once in 4 hours, and a post whose record has not
// landed is remembered that long.

#include <cstdint>

namespace quillon {

// A PDA posted at most this many seconds ago is skipped; from 14400 s (4 hours) on it is due.
inline constexpr std::int64_t kRepostWindowSeconds = 14399;

// True when a PDA last posted at `last_posted_unix` must not be posted again at `now_unix`.
// A time in the future counts as recent. A difference too large for 64 bits can only mean a
// post in the distant past, so it counts as due instead of overflowing.
[[nodiscard]] bool posted_recently(std::int64_t now_unix, std::int64_t last_posted_unix);

// How far a record's time may be ahead of this host's clock as skew between the clocks of the
// hosts that write the records.
inline constexpr std::int64_t kClockSkewSeconds = 300;

// True when `last_posted_unix` is more than kClockSkewSeconds ahead of `now_unix`: a writer's
// clock that jumped, or a record someone set to hold the PDA back. It is still skipped as recent.
[[nodiscard]] bool dated_ahead(std::int64_t now_unix, std::int64_t last_posted_unix);

}  // namespace quillon
