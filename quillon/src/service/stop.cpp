#include "quillon/service/stop.hpp"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace quillon {

void StopState::request() {
  requested_ = true;
  if (pause_ != nullptr) pause_->cancel();
}

boost::asio::awaitable<void> StopState::sleep(std::chrono::milliseconds duration) {
  if (requested()) co_return;
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, duration);
  pause_ = &timer;
  boost::system::error_code cancelled;
  co_await timer.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, cancelled));
  pause_ = nullptr;
}

}  // namespace quillon
