#pragma once

// How a sweep cycle runs: its pause, how many PDAs it has in hand, how it reads their records,
// and where it keeps its posts.

#include <chrono>
#include <optional>
#include <vector>

#include "quillon/cycle/posts.hpp"
#include "quillon/cycle/shard.hpp"

namespace quillon {

namespace journal {
class JournalWriter;
}
class CycleObserver;
class StopState;

// Pause after every cycle, whether it succeeded or not.
inline constexpr std::chrono::seconds kCyclePause{60};

struct CycleSettings {
  std::chrono::milliseconds pause = kCyclePause;
  // How many PDAs of the list are in hand at once, taken in list order. With one, each PDA's
  // lines are written as they come; with more, each PDA's lines are written as one block once
  // the PDA is done.
  int concurrency = 1;
  // How many PDAs of the list each of those in hand takes at once: their records are read
  // together before the first of them is handled, and each is then handled from that answer.
  // With one, each PDA's record is read alone as it is handled.
  int lookup_batch = 1;
  // Only the PDAs of this shard are counted and handled; without one, every PDA.
  std::optional<Shard> shard;
  // A dry run reads and looks up as usual but sends no runner request and writes no record: a
  // due PDA is only logged ("Would sweep <PDA>").
  bool dry_run = false;
  // Each cycle first reads every record posted within the window (get_recent_post_records). A
  // listed PDA found there is handled from that record, without a lookup; the others are looked
  // up as the lookup batch says. Should the read fail, every PDA is looked up that cycle.
  bool recent_records = false;
  // Where every post is kept with its key before its runner request goes out, and until its
  // record lands, so that a restart keeps it; none keeps them in memory only.
  journal::JournalWriter* journal = nullptr;
  // The posts a journal kept through a restart whose record is still to be written: answered
  // ones, and keys of posts that got no answer.
  std::vector<PendingPost> remembered;
  // Once it is requested, no new PDA is taken and no new cycle started.
  const StopState* stop = nullptr;
  CycleObserver* observer = nullptr;
};

}  // namespace quillon
