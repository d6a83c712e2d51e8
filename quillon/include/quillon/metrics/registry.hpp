#pragma once

// The metrics registry: an observer of the sweep cycle that keeps the counts the metrics
// endpoint serves and the progress that its health check judges. Like every observer it is
// called from the main task, and it is read there too (the endpoint runs on the same strand), so
// it has no lock.

#include <chrono>
#include <optional>
#include <string>

#include "quillon/cycle.hpp"
#include "quillon/metrics/exposition.hpp"
#include "quillon/metrics/health.hpp"

namespace quillon::metrics {

class MetricsRegistry final : public CycleObserver {
 public:
  // `pause` is the pause between cycles, for the health rule.
  explicit MetricsRegistry(std::chrono::milliseconds pause) : health_(pause) {}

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

  [[nodiscard]] const CycleCounts& counts() const { return counts_; }
  // See ProgressHealth::problem.
  [[nodiscard]] std::optional<std::string> health_problem() const;
  [[nodiscard]] std::size_t exchanges_in_flight() const { return health_.exchanges_in_flight(); }

 private:
  void exchange_completed();
  // Progress was made now: see CycleCounts::last_progress_timestamp_seconds.
  void progressed();

  CycleCounts counts_;
  ProgressHealth health_;
};

}  // namespace quillon::metrics
