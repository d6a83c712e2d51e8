#include "quillon/service/signals.hpp"

#include <boost/asio/error.hpp>
#include <boost/asio/signal_set.hpp>
#include <csignal>

#include "quillon/logging/logging.hpp"

namespace quillon {

struct StopSignals::State {
  explicit State(boost::asio::any_io_executor executor) : signals(executor, SIGTERM, SIGINT) {}

  // The handler holds the state, so a signal that arrives as the owner goes finds it intact.
  static void wait(const std::shared_ptr<State>& state) {
    state->signals.async_wait([state](const boost::system::error_code& error, int signal) {
      if (error == boost::asio::error::operation_aborted) return;  // the owner is gone
      if (error) {
        logger().warn("Failed to wait for SIGTERM and SIGINT: {}", error.message());
        return;
      }
      if (state->stopping) {
        // The second signal: end at once, by the signal's own default action.
        std::signal(signal, SIG_DFL);
        std::raise(signal);
        return;
      }
      state->stopping = true;
      logger().info("Stopping on {}", signal == SIGINT ? "SIGINT" : "SIGTERM");
      if (state->on_stop) state->on_stop();
      wait(state);
    });
  }

  boost::asio::signal_set signals;
  std::function<void()> on_stop;
  bool stopping = false;
};

StopSignals::StopSignals(boost::asio::any_io_executor executor, std::function<void()> on_stop)
    : state_(std::make_shared<State>(std::move(executor))) {
  state_->on_stop = std::move(on_stop);
  State::wait(state_);
}

StopSignals::~StopSignals() {
  state_->on_stop = nullptr;
  boost::system::error_code ignored;
  state_->signals.cancel(ignored);
}

}  // namespace quillon
