#pragma once

// The cycle's wall clock and pause, injected so that tests run a 4-hour window or a 60 s pause in
// microseconds.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>

namespace quillon {

class Clock {
 public:
  virtual ~Clock() = default;
  // Whole seconds since the Unix epoch by the wall clock; a reading before the epoch gives 0.
  [[nodiscard]] virtual std::int64_t now_unix() const = 0;
  virtual boost::asio::awaitable<void> pause(std::chrono::milliseconds duration) = 0;
};

}  // namespace quillon
