#pragma once

// The metrics registry: an observer of the sweep cycle that keeps the counts the metrics
// endpoint serves and the progress that its health check judges. Like every observer it is
// called from the main task, and it is read there too (the endpoint runs on the same strand), so
// it has no lock.

#include <chrono>
#include <optional>
#include <string>

#include "quillon/cycle/cycle_observer.hpp"
#include "quillon/metrics/exposition.hpp"
#include "quillon/metrics/health.hpp"

namespace quillon::metrics {

class MetricsRegistry final : public CycleObserver {
 public:
  // `pause` is the pause between cycles and `stall_limit` the longest time without progress, for
  // the health rule. Start-up begins now.
  explicit MetricsRegistry(std::chrono::milliseconds pause,
                           std::chrono::seconds stall_limit = kDefaultStallLimit);

  // Start-up is done: the cycle begins now.
  void started();

  void exchange_started() override;
  void discovered(std::size_t pdas) override;
  void discovery_failed() override;
  void looked_up() override;
  void skipped() override;
  void record_ahead_of_clock() override;
  void would_sweep() override;
  void answered(int status) override;
  void not_sent() override;
  void recorded() override;
  void store_failed(StoreOperation operation) override;
  void pending_records(std::size_t posts) override;
  void cycle_finished(std::chrono::steady_clock::duration took) override;
  void journal_write_failed() override;
  void post_expired() override;

  [[nodiscard]] const CycleCounts& counts() const { return counts_; }
  // See ProgressHealth::problem and ProgressHealth::liveness_problem.
  [[nodiscard]] std::optional<std::string> health_problem() const;
  [[nodiscard]] std::optional<std::string> liveness_problem() const;
  // Nothing once start-up is done and the latest discovery succeeded; otherwise why not.
  [[nodiscard]] std::optional<std::string> readiness_problem() const;
  [[nodiscard]] std::size_t exchanges_in_flight() const { return health_.exchanges_in_flight(); }

 private:
  void exchange_completed();
  // Progress was made now: see CycleCounts::last_progress_timestamp_seconds.
  void progressed();

  CycleCounts counts_;
  ProgressHealth health_;
  // Whether the latest discovery succeeded; none before the first has ended.
  std::optional<bool> discovery_succeeded_;
};

}  // namespace quillon::metrics
