#pragma once

// Whether the daemon makes progress, as GET /livez and GET /healthz report it. Once start-up is
// done it does for as long as
//   - no exchange with a peer has been in flight for longer than the stall limit, and
//   - the last cycle ended no more than the stall limit after its pause ended, and the cycle
//     under way (or due) has not yet run longer than that either.
// Before, /healthz reports that start-up is not done, while /livez counts start-up as progress
// for a stall limit from the daemon's start.
//
// Times are passed in, so tests run the rule on a manual clock.

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <string>

namespace quillon::metrics {

// The stall limit unless --stall-limit says otherwise.
inline constexpr std::chrono::seconds kDefaultStallLimit{600};

class ProgressHealth {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  using Duration = std::chrono::steady_clock::duration;

  // `pause` is the pause between cycles; start-up began at `starting`.
  ProgressHealth(Duration pause, TimePoint starting, Duration stall_limit = kDefaultStallLimit)
      : pause_(pause), stall_limit_(stall_limit), starting_(starting) {}

  // Start-up is done; the first cycle begins now.
  void started(TimePoint now);
  void exchange_started(TimePoint now);
  void exchange_completed();
  // A cycle ended at `now` after running for `took`; the next one is due a pause later.
  void cycle_finished(TimePoint now, Duration took);

  // Nothing while the daemon makes progress; otherwise why not, on one line. Before start-up is
  // done: that it is not (/healthz).
  [[nodiscard]] std::optional<std::string> problem(TimePoint now) const;
  // As problem(), but start-up counts as progress until it has taken longer than the stall limit
  // (/livez).
  [[nodiscard]] std::optional<std::string> liveness_problem(TimePoint now) const;
  [[nodiscard]] bool start_up_done() const { return cycle_due_.has_value(); }

  [[nodiscard]] std::size_t exchanges_in_flight() const { return in_flight_.size(); }

 private:
  // The rule once start-up is done.
  [[nodiscard]] std::optional<std::string> progress_problem(TimePoint now) const;

  Duration pause_;
  Duration stall_limit_;
  TimePoint starting_;
  std::optional<TimePoint> cycle_due_;  // when the current cycle began, or will begin
  Duration last_took_{};
  // Start times of the exchanges in flight, oldest first. Completions do not say which exchange
  // ended, so each one retires the oldest: exact while exchanges run one at a time. When they
  // overlap, a stuck exchange may be retired by another one's completion, but it still holds up
  // its cycle, which the cycle rule then reports.
  std::deque<TimePoint> in_flight_;
};

}  // namespace quillon::metrics
