#pragma once

// What the cycle reports as it goes: the one interface the service manager's status line and the
// metrics listen on.

#include <chrono>
#include <cstddef>

namespace quillon {

enum class StoreOperation { kRead, kWrite };

// What the cycle reports as it goes, for the service manager and the metrics. Every call but
// exchange_started() and cycle_finished() follows the completion of one exchange with a peer.
// The calls come from the main task; an observer must not block.
class CycleObserver {
 public:
  virtual ~CycleObserver() = default;
  // Before each exchange: discovery, a lookup, a runner request, a record write.
  virtual void exchange_started() {}
  virtual void discovered(std::size_t /*pdas*/) {}
  virtual void discovery_failed() {}
  virtual void looked_up() {}
  // A PDA posted within the last 4 hours.
  virtual void skipped() {}
  // A record dated ahead of the clock (see dated_ahead), before its PDA's skipped().
  virtual void record_ahead_of_clock() {}
  // A due PDA that a dry run sends nothing for.
  virtual void would_sweep() {}
  virtual void answered(int /*status*/) {}
  virtual void not_sent() {}
  virtual void recorded() {}
  virtual void store_failed(StoreOperation /*operation*/) {}
  // How many posts the runner answered whose record has not landed yet, after every change.
  virtual void pending_records(std::size_t /*posts*/) {}
  // After every cycle, also one whose discovery failed; `took` is its time before the pause.
  virtual void cycle_finished(std::chrono::steady_clock::duration /*took*/) {}
  // An answered post could not be kept in the post journal.
  virtual void journal_write_failed() {}
  // A remembered post whose record did not land within 4 hours was forgotten: its PDA is due.
  virtual void post_expired() {}
};

}  // namespace quillon
