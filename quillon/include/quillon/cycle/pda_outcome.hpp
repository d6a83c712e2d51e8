#pragma once

// How the handling of one PDA in a cycle ended.

#include <cstdint>

#include "quillon/error.hpp"

namespace quillon {

struct PdaOutcome {
  enum class Kind {
    // Its post is remembered and within 4 hours: its record was written again instead.
    kSkippedRemembered,
    // Its record could not be read: nothing is sent for it this cycle.
    kLookupFailed,
    // Its record says it was posted within 4 hours.
    kSkippedRecent,
    // Its record's time is ahead of the clock by more than skew (see dated_ahead): skipped as
    // kSkippedRecent is, after a warning.
    kSkippedAhead,
    // Due, in a dry run: nothing is sent.
    kWouldSweep,
    // Due, and the runner gave no answer: nothing is recorded, it is posted again next cycle.
    kNotSent,
    // Answered, and its record written.
    kRecorded,
    // Answered, and its record write failed: the post is remembered until its record lands.
    kRemembered,
  };

  Kind kind;
  // Why it ended, for kLookupFailed (the store's error) and kNotSent (the HTTP client's error
  // text as the message).
  Error error = {};
  // For kSkippedAhead: the record's time and the clock's when it was judged.
  std::int64_t last_posted_unix = 0;
  std::int64_t now_unix = 0;
};

}  // namespace quillon
