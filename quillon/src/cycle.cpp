#include "quillon/cycle.hpp"

#include <boost/asio/use_awaitable.hpp>

#include "quillon/logging.hpp"

namespace quillon {

bool posted_recently(std::int64_t now_unix, std::int64_t last_posted_unix) {
  std::int64_t elapsed = 0;
  if (__builtin_sub_overflow(now_unix, last_posted_unix, &elapsed)) return false;
  return elapsed <= kRepostWindowSeconds;
}

SweepCycle::SweepCycle(DepositSource& deposits, PostStore& posts, SweepRunner& runner, Clock& clock,
                       std::chrono::milliseconds pause)
    : deposits_(deposits), posts_(posts), runner_(runner), clock_(clock), pause_(pause) {}

boost::asio::awaitable<void> SweepCycle::run_forever() {
  for (;;) {
    co_await run_once();
    co_await clock_.pause(pause_);
  }
}

boost::asio::awaitable<void> SweepCycle::run_once() {
  auto pdas = co_await deposits_.discover();
  if (!pdas) {
    logger().warn("Failed to fetch deposit requests: {}", pdas.error().message);
    co_return;
  }
  logger().info("Deposits to sweep: {}", pdas->size());
  for (const std::string& pda : *pdas)
    co_await handle(pda);
}

boost::asio::awaitable<void> SweepCycle::handle(const std::string& pda) {
  auto record = co_await posts_.get_existing_post_record(pda);
  if (!record) {
    logger().warn("Failed to read PocketBase state for {}: {}", pda, record.error().message);
    co_return;
  }
  if (*record && (*record)->last_posted_unix &&
      posted_recently(clock_.now_unix(), *(*record)->last_posted_unix)) {
    logger().info("Skipping {} because it was posted within 4 hours", pda);
    co_return;
  }

  logger().info("To sweep: {}", pda);
  if (co_await runner_.request_sweep(pda) == RunnerOutcome::kNotSent) co_return;

  std::optional<std::string> record_id;
  if (*record) record_id = (*record)->id;
  auto written = co_await posts_.upsert_post_record(pda, record_id, clock_.now_unix());
  if (!written) {
    logger().warn("Failed to write PocketBase state for {}: {}", pda, written.error().message);
  }
}

}  // namespace quillon
