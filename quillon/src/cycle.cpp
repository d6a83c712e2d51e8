#include "quillon/cycle.hpp"

#include <boost/asio/use_awaitable.hpp>

#include "quillon/causes.hpp"
#include "quillon/logging.hpp"

namespace quillon {

bool posted_recently(std::int64_t now_unix, std::int64_t last_posted_unix) {
  std::int64_t elapsed = 0;
  if (__builtin_sub_overflow(now_unix, last_posted_unix, &elapsed)) return false;
  return elapsed <= kRepostWindowSeconds;
}

SweepCycle::SweepCycle(DepositSource& deposits, PostStore& posts, SweepRunner& runner, Clock& clock,
                       CycleSettings settings)
    : deposits_(deposits),
      posts_(posts),
      runner_(runner),
      clock_(clock),
      pause_(settings.pause),
      stop_(settings.stop),
      observer_(settings.observer != nullptr ? *settings.observer : unobserved_) {}

boost::asio::awaitable<void> SweepCycle::run_until_stopped() {
  while (!stopping()) {
    co_await run_once();
    if (stopping()) break;
    co_await clock_.pause(pause_);
  }
}

boost::asio::awaitable<void> SweepCycle::run_once() {
  const auto started = std::chrono::steady_clock::now();
  observer_.exchange_started();
  auto pdas = co_await deposits_.discover();
  if (!pdas) {
    observer_.discovery_failed();
    logger().warn("Failed to fetch deposit requests: {}", pdas.error().message);
  } else {
    observer_.discovered(pdas->size());
    logger().info("Deposits to sweep: {}", pdas->size());
    for (const std::string& pda : *pdas) {
      if (stopping()) break;
      co_await handle(pda);
    }
  }
  observer_.cycle_finished(std::chrono::steady_clock::now() - started);
}

boost::asio::awaitable<void> SweepCycle::handle(const std::string& pda) {
  observer_.exchange_started();
  auto record = co_await posts_.get_existing_post_record(pda);
  if (!record) {
    observer_.store_failed(StoreOperation::kRead);
    logger().warn("Failed to read PocketBase state for {}: {}", pda, record.error().message);
    log_causes(record.error());
    co_return;
  }
  observer_.looked_up();
  if (*record && (*record)->last_posted_unix &&
      posted_recently(clock_.now_unix(), *(*record)->last_posted_unix)) {
    observer_.skipped();
    logger().info("Skipping {} because it was posted within 4 hours", pda);
    co_return;
  }

  logger().info("To sweep: {}", pda);
  observer_.exchange_started();
  const RunnerAnswer answer = co_await runner_.request_sweep(pda);
  if (!answer) {
    observer_.not_sent();
    co_return;
  }
  observer_.answered(*answer);

  std::optional<std::string> record_id;
  if (*record) record_id = (*record)->id;
  observer_.exchange_started();
  auto written = co_await posts_.upsert_post_record(pda, record_id, clock_.now_unix());
  if (!written) {
    observer_.store_failed(StoreOperation::kWrite);
    logger().warn("Failed to write PocketBase state for {}: {}", pda, written.error().message);
    log_causes(written.error());
    co_return;
  }
  observer_.recorded();
}

}  // namespace quillon
