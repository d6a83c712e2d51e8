#pragma once

// The service's own error: the message an operator reads in the log, with the causes beneath it
// (a transport or decoding error) kept for tests and diagnostics. Logs print only `message`.

#include <expected>
#include <string>
#include <utility>
#include <vector>

namespace quillon {

struct Error {
  std::string message;
  // Outermost first: causes[0] is the direct cause of `message`.
  std::vector<std::string> causes;

  [[nodiscard]] static Error because(std::string message, std::string cause) {
    return Error{std::move(message), {std::move(cause)}};
  }

  friend bool operator==(const Error&, const Error&) = default;
};

template <typename T>
using Result = std::expected<T, Error>;

[[nodiscard]] inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected(Error{std::move(message), {}});
}

[[nodiscard]] inline std::unexpected<Error> fail(std::string message, std::string cause) {
  return std::unexpected(Error::because(std::move(message), std::move(cause)));
}

}  // namespace quillon
