#pragma once

// Runs one coroutine to completion on an io_context, for tests of code that returns
// boost::asio::awaitable. The loop is driven only until the coroutine finishes, so work that
// outlives it (a client's idle connections, timers) does not keep the test waiting.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <exception>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace test_support {

namespace detail {

// Runs `io` until `done` is set; rethrows what escaped the coroutine.
inline void drive(boost::asio::io_context& io, const bool& done,
                  const std::exception_ptr& failure) {
  io.restart();
  while (!done && io.run_one() > 0) {
  }
  if (failure) std::rethrow_exception(failure);
  if (!done) throw std::logic_error("awaitable did not complete: the event loop ran out of work");
}

}  // namespace detail

// Runs `task` on `io` (which must be the context the task's I/O objects use) until it completes
// and returns its value. An exception escaping the coroutine is rethrown here; a coroutine that
// is still suspended when the loop runs out of work is reported as std::logic_error.
template <typename T>
T run_awaitable(boost::asio::io_context& io, boost::asio::awaitable<T> task) {
  std::exception_ptr failure;
  bool done = false;
  if constexpr (std::is_void_v<T>) {
    boost::asio::co_spawn(io, std::move(task), [&](std::exception_ptr error) {
      failure = error;
      done = true;
    });
    detail::drive(io, done, failure);
  } else {
    std::optional<T> result;
    boost::asio::co_spawn(io, std::move(task), [&](std::exception_ptr error, T value) {
      failure = error;
      if (!error) result.emplace(std::move(value));
      done = true;
    });
    detail::drive(io, done, failure);
    return std::move(*result);
  }
}

// The same on a fresh io_context, for coroutines that own no I/O objects of their own.
template <typename T>
T run_awaitable(boost::asio::awaitable<T> task) {
  boost::asio::io_context io;
  return run_awaitable(io, std::move(task));
}

}  // namespace test_support
