#include "quillon/service/systemd.hpp"

#include <fmt/format.h>
#include <systemd/sd-daemon.h>

#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdint>

namespace quillon {

SystemdNotifier::SystemdNotifier() {
  std::uint64_t usec = 0;
  if (sd_watchdog_enabled(0, &usec) > 0 && usec > 0) {
    watchdog_usec_ = std::chrono::microseconds(usec);
  }
}

void SystemdNotifier::ready() const {
  sd_notify(0, "READY=1");
}

void SystemdNotifier::stopping() const {
  sd_notify(0, "STOPPING=1");
}

void SystemdNotifier::watchdog() const {
  if (watchdog_usec_) sd_notify(0, "WATCHDOG=1");
}

std::optional<std::chrono::microseconds> SystemdNotifier::watchdog_period() const {
  if (!watchdog_usec_) return std::nullopt;
  return *watchdog_usec_ / 2;
}

boost::asio::awaitable<void> SystemdNotifier::heartbeat(std::chrono::microseconds period) const {
  boost::asio::steady_timer tick(co_await boost::asio::this_coro::executor);
  for (;;) {
    tick.expires_after(period);
    boost::system::error_code cancelled;
    co_await tick.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, cancelled));
    // A tick that was already due when the pause ended (a stop) must not ping after it: the
    // cancellation then reaches this coroutine, not the finished wait.
    const auto state = co_await boost::asio::this_coro::cancellation_state;
    if (cancelled || state.cancelled() != boost::asio::cancellation_type::none) co_return;
    watchdog();
  }
}

void SystemdNotifier::discovered(std::size_t pdas) {
  listed_ = pdas;
  watchdog();
}

void SystemdNotifier::discovery_failed() {
  listed_.reset();
  watchdog();
}

void SystemdNotifier::answered(int) {
  ++posted_;
  watchdog();
}

void SystemdNotifier::not_sent() {
  ++failed_;
  watchdog();
}

void SystemdNotifier::store_failed(StoreOperation) {
  ++failed_;
  watchdog();
}

std::string SystemdNotifier::status_line() const {
  if (!listed_) return fmt::format("cycle {}: discovery failed", cycle_);
  return fmt::format("cycle {}: {} deposit requests, {} posted, {} failed", cycle_, *listed_,
                     posted_, failed_);
}

void SystemdNotifier::cycle_finished(std::chrono::steady_clock::duration) {
  ++cycle_;
  sd_notify(0, ("STATUS=" + status_line()).c_str());
  listed_.reset();
  posted_ = 0;
  failed_ = 0;
}

}  // namespace quillon
