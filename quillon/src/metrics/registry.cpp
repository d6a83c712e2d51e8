#include "quillon/metrics/registry.hpp"

namespace quillon::metrics {
namespace {

std::chrono::steady_clock::time_point now() {
  return std::chrono::steady_clock::now();
}

double unix_now() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

MetricsRegistry::MetricsRegistry(std::chrono::milliseconds pause, std::chrono::seconds stall_limit)
    : health_(pause, now(), stall_limit) {}

void MetricsRegistry::started() {
  health_.started(now());
  progressed();
}

void MetricsRegistry::progressed() {
  counts_.last_progress_timestamp_seconds = unix_now();
}

void MetricsRegistry::exchange_started() {
  health_.exchange_started(now());
}

void MetricsRegistry::exchange_completed() {
  health_.exchange_completed();
  progressed();
}

void MetricsRegistry::discovered(std::size_t pdas) {
  exchange_completed();
  counts_.deposit_requests = pdas;
  discovery_succeeded_ = true;
  counts_.last_successful_discovery_timestamp_seconds = counts_.last_progress_timestamp_seconds;
}

void MetricsRegistry::discovery_failed() {
  exchange_completed();
  ++counts_.discovery_failures;
  discovery_succeeded_ = false;
}

void MetricsRegistry::looked_up() {
  exchange_completed();
}

void MetricsRegistry::skipped() {
  ++counts_.skipped;
}

void MetricsRegistry::record_ahead_of_clock() {
  ++counts_.records_ahead_of_clock;
}

void MetricsRegistry::would_sweep() {
  ++counts_.would_sweep;
}

void MetricsRegistry::answered(int status) {
  exchange_completed();
  ++counts_.sweeps_answered;
  // A final status is 2xx to 5xx; libcurl hands on nothing else as an answer.
  if (status >= 200 && status < 600) ++counts_.runner_responses[(status / 100) - 2];
}

void MetricsRegistry::not_sent() {
  exchange_completed();
  ++counts_.sweeps_not_sent;
}

void MetricsRegistry::recorded() {
  exchange_completed();
}

void MetricsRegistry::store_failed(StoreOperation operation) {
  exchange_completed();
  ++(operation == StoreOperation::kRead ? counts_.store_read_failures
                                        : counts_.store_write_failures);
}

void MetricsRegistry::pending_records(std::size_t posts) {
  counts_.pending_records = posts;
}

void MetricsRegistry::cycle_finished(std::chrono::steady_clock::duration took) {
  health_.cycle_finished(now(), took);
  ++counts_.cycles;
  counts_.last_cycle_duration_seconds = std::chrono::duration<double>(took).count();
  progressed();
  counts_.last_cycle_end_timestamp_seconds = counts_.last_progress_timestamp_seconds;
}

void MetricsRegistry::journal_write_failed() {
  ++counts_.journal_write_failures;
}

void MetricsRegistry::post_expired() {
  ++counts_.expired_posts;
}

std::optional<std::string> MetricsRegistry::health_problem() const {
  return health_.problem(now());
}

std::optional<std::string> MetricsRegistry::liveness_problem() const {
  return health_.liveness_problem(now());
}

std::optional<std::string> MetricsRegistry::readiness_problem() const {
  if (!health_.start_up_done()) return "start-up is not done";
  if (!discovery_succeeded_) return "no discovery has ended yet";
  if (!*discovery_succeeded_) return "the latest discovery failed";
  return std::nullopt;
}

}  // namespace quillon::metrics
