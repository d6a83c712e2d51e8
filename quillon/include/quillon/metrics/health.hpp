#pragma once

// Whether the daemon makes progress, as GET /healthz reports it. It does once start-up is done,
// for as long as
//   - no exchange with a peer has been in flight for longer than kProgressLimit, and
//   - the last cycle ended no more than kProgressLimit after its pause ended, and the cycle
//     under way (or due) has not yet run longer than that either.
//
// Times are passed in, so tests run the rule on a manual clock.

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <string>

namespace quillon::metrics {

inline constexpr std::chrono::minutes kProgressLimit{10};

class ProgressHealth {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  using Duration = std::chrono::steady_clock::duration;

  // `pause` is the pause between cycles.
  explicit ProgressHealth(Duration pause) : pause_(pause) {}

  // Start-up is done; the first cycle begins now.
  void started(TimePoint now);
  void exchange_started(TimePoint now);
  void exchange_completed();
  // A cycle ended at `now` after running for `took`; the next one is due a pause later.
  void cycle_finished(TimePoint now, Duration took);

  // Nothing while the daemon makes progress; otherwise why not, on one line.
  [[nodiscard]] std::optional<std::string> problem(TimePoint now) const;

  [[nodiscard]] std::size_t exchanges_in_flight() const { return in_flight_.size(); }

 private:
  Duration pause_;
  std::optional<TimePoint> cycle_due_;  // when the current cycle began, or will begin
  Duration last_took_{};
  // Start times of the exchanges in flight, oldest first. Completions do not say which exchange
  // ended, so each one retires the oldest: exact while exchanges run one at a time. When they
  // overlap, a stuck exchange may be retired by another one's completion, but it still holds up
  // its cycle, which the cycle rule then reports.
  std::deque<TimePoint> in_flight_;
};

}  // namespace quillon::metrics
