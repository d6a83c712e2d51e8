#include "quillon/cycle.hpp"

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>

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
      concurrency_(static_cast<std::size_t>(std::max(settings.concurrency, 1))),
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
    std::size_t next = 0;
    const std::size_t workers = std::min(concurrency_, pdas->size());
    if (workers <= 1) {
      co_await work(*pdas, next);
    } else {
      // The workers run on this coroutine's executor, which serialises them: the list, the
      // PDAs in hand and the observer need no lock. The cycle waits for the last of them.
      auto executor = co_await boost::asio::this_coro::executor;
      released_.emplace(executor, boost::asio::steady_timer::time_point::max());
      boost::asio::steady_timer all_done(executor, boost::asio::steady_timer::time_point::max());
      std::size_t running = workers;
      std::exception_ptr failure;
      for (std::size_t i = 0; i < workers; ++i) {
        boost::asio::co_spawn(executor, work(*pdas, next), [&](std::exception_ptr error) {
          if (error && !failure) failure = error;
          if (--running == 0) all_done.cancel();
        });
      }
      boost::system::error_code cancelled;
      co_await all_done.async_wait(
          boost::asio::redirect_error(boost::asio::use_awaitable, cancelled));
      released_.reset();
      if (failure) std::rethrow_exception(failure);
    }
  }
  observer_.cycle_finished(std::chrono::steady_clock::now() - started);
}

boost::asio::awaitable<void> SweepCycle::work(const std::vector<std::string>& pdas,
                                              std::size_t& next) {
  const bool together = concurrency_ > 1;
  while (next < pdas.size() && !stopping()) {
    const std::string& pda = pdas[next++];
    while (in_hand_.contains(pda)) {
      boost::system::error_code released;
      co_await released_->async_wait(
          boost::asio::redirect_error(boost::asio::use_awaitable, released));
    }
    in_hand_.insert(pda);
    {
      PdaLog log(/*hold=*/together);
      co_await handle(pda, log);
    }
    in_hand_.erase(pda);
    if (released_) released_->cancel();
  }
}

boost::asio::awaitable<void> SweepCycle::handle(const std::string& pda, PdaLog& log) {
  observer_.exchange_started();
  auto record = co_await posts_.get_existing_post_record(pda);
  if (!record) {
    observer_.store_failed(StoreOperation::kRead);
    log.warn("Failed to read PocketBase state for {}: {}", pda, record.error().message);
    log.causes(record.error());
    co_return;
  }
  observer_.looked_up();
  if (*record && (*record)->last_posted_unix &&
      posted_recently(clock_.now_unix(), *(*record)->last_posted_unix)) {
    observer_.skipped();
    log.info("Skipping {} because it was posted within 4 hours", pda);
    co_return;
  }

  log.info("To sweep: {}", pda);
  observer_.exchange_started();
  const RunnerAnswer answer = co_await runner_.request_sweep(pda, log);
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
    log.warn("Failed to write PocketBase state for {}: {}", pda, written.error().message);
    log.causes(written.error());
    co_return;
  }
  observer_.recorded();
}

}  // namespace quillon
