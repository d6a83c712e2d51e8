#pragma once

// Drives one coroutine to completion on an io_context, for tests of code that returns
// boost::asio::awaitable. The loop runs only until the coroutine is done, so a client's pooled
// connections do not keep the test waiting.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <exception>
#include <optional>
#include <stdexcept>
#include <utility>

namespace rpc_client::testing {

template <typename T>
T run_coroutine(boost::asio::io_context& io, boost::asio::awaitable<T> task) {
  std::optional<T> result;
  std::exception_ptr failure;
  boost::asio::co_spawn(io, std::move(task), [&](std::exception_ptr error, T value) {
    failure = error;
    if (!error) result.emplace(std::move(value));
  });
  io.restart();
  while (!result && !failure && io.run_one() > 0) {
  }
  if (failure) std::rethrow_exception(failure);
  if (!result) throw std::logic_error("the coroutine did not complete");
  return std::move(*result);
}

}  // namespace rpc_client::testing
