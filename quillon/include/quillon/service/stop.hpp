#pragma once

// The stop request. SIGTERM or SIGINT sets it once; from then on the cycle takes no new PDA and
// starts no new cycle, the PDA in hand finishes, and a pause in progress ends at once.

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>

namespace quillon {

class StopState {
 public:
  [[nodiscard]] bool requested() const noexcept { return requested_.load(); }

  // Sets the request and ends the pause in progress. Call on the executor the pauses run on.
  void request();

  // Waits for `duration`, or until the request; returns at once when it is already set. Call on
  // the executor that request() runs on, one pause at a time.
  boost::asio::awaitable<void> sleep(std::chrono::milliseconds duration);

 private:
  std::atomic<bool> requested_{false};
  boost::asio::steady_timer* pause_ = nullptr;  // the timer of the pause in progress
};

}  // namespace quillon
