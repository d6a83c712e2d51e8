#include "quillon/metrics/health.hpp"

#include <fmt/format.h>

namespace quillon::metrics {
namespace {

long long whole_seconds(ProgressHealth::Duration duration) {
  return std::chrono::duration_cast<std::chrono::seconds>(duration).count();
}

}  // namespace

void ProgressHealth::started(TimePoint now) {
  cycle_due_ = now;
}

void ProgressHealth::exchange_started(TimePoint now) {
  in_flight_.push_back(now);
}

void ProgressHealth::exchange_completed() {
  if (!in_flight_.empty()) in_flight_.pop_front();
}

void ProgressHealth::cycle_finished(TimePoint now, Duration took) {
  last_took_ = took;
  cycle_due_ = now + pause_;
}

std::optional<std::string> ProgressHealth::problem(TimePoint now) const {
  if (!cycle_due_) return "start-up is not done";
  return progress_problem(now);
}

std::optional<std::string> ProgressHealth::liveness_problem(TimePoint now) const {
  if (cycle_due_) return progress_problem(now);
  if (now - starting_ > stall_limit_) {
    return fmt::format("start-up has not been done for {} s", whole_seconds(now - starting_));
  }
  return std::nullopt;
}

std::optional<std::string> ProgressHealth::progress_problem(TimePoint now) const {
  if (!in_flight_.empty() && now - in_flight_.front() > stall_limit_) {
    return fmt::format("an exchange has been in flight for {} s",
                       whole_seconds(now - in_flight_.front()));
  }
  if (now - *cycle_due_ > stall_limit_) {
    return fmt::format("the cycle due {} s ago has not ended", whole_seconds(now - *cycle_due_));
  }
  if (last_took_ > stall_limit_) {
    return fmt::format("the last cycle took {} s", whole_seconds(last_took_));
  }
  return std::nullopt;
}

}  // namespace quillon::metrics
