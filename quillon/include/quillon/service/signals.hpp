#pragma once

// SIGTERM and SIGINT ask the daemon to stop: the first logs "Stopping on SIGTERM" (or SIGINT)
// and calls the stop action; a second one ends the process at once, as if it had not been
// caught.

#include <boost/asio/any_io_executor.hpp>
#include <functional>
#include <memory>

namespace quillon {

class StopSignals {
 public:
  // Listens on `executor` until destroyed; `on_stop` runs there, at most once.
  StopSignals(boost::asio::any_io_executor executor, std::function<void()> on_stop);
  // Stops listening; `on_stop` is not called afterwards. Call on `executor`.
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace quillon
