#pragma once

// Tells the service manager how the daemon is doing: READY=1 once start-up is done, a short
// STATUS= line after every cycle, and WATCHDOG=1 while the daemon makes progress. Every
// message is a no-op when NOTIFY_SOCKET is unset.
//
// The watchdog is fed only where progress is made: each completed exchange with a peer, and
// each tick of a pause. An exchange that hangs therefore lets the watchdog run out, and the
// service manager restarts a daemon stuck for longer than WatchdogSec.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "quillon/cycle/cycle_observer.hpp"

namespace quillon {

class SystemdNotifier final : public CycleObserver {
 public:
  // Reads WATCHDOG_USEC (and WATCHDOG_PID) once.
  SystemdNotifier();

  void ready() const;
  void stopping() const;
  // WATCHDOG=1 when the watchdog is on.
  void watchdog() const;
  // How often a pause must feed the watchdog: half of WATCHDOG_USEC; none when it is off.
  [[nodiscard]] std::optional<std::chrono::microseconds> watchdog_period() const;
  // Feeds the watchdog every `period` until cancelled. Run it only while the daemon pauses: a
  // pause is progress, a hung exchange is not.
  boost::asio::awaitable<void> heartbeat(std::chrono::microseconds period) const;

  void discovered(std::size_t pdas) override;
  void discovery_failed() override;
  void looked_up() override { watchdog(); }
  void answered(int status) override;
  void not_sent() override;
  void recorded() override { watchdog(); }
  void store_failed(StoreOperation operation) override;
  void cycle_finished(std::chrono::steady_clock::duration took) override;

  // "cycle 12: 340 deposit requests, 3 posted, 0 failed", or "cycle 12: discovery failed".
  [[nodiscard]] std::string status_line() const;

 private:
  std::optional<std::chrono::microseconds> watchdog_usec_;
  std::size_t cycle_ = 0;
  std::optional<std::size_t> listed_;  // none: discovery failed
  std::size_t posted_ = 0;
  std::size_t failed_ = 0;
};

}  // namespace quillon
