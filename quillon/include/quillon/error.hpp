#pragma once

// The service's own error: the message an operator reads in the log, with the causes beneath it
// (a transport or decoding error) kept for tests and diagnostics. Logs print only `message`.
// Its code says what the caller does next; only the code is branched on, never the text.

#include <expected>
#include <string>
#include <utility>
#include <vector>

namespace quillon {

// What a failed exchange with a peer means for the one who asked, decided where the answer is
// read (the HTTP status and body) and carried unchanged from there.
enum class ErrorCode {
  // No answer, a time limit, or a server error: the same request may succeed later. Also the
  // code of an error that names none of the others.
  kUnavailable,
  // Refused as asked (a 4xx answer that is none of those below): repeating it as it is will not
  // help.
  kRejected,
  // A write refused because the unique index on the PDA already holds a record for it.
  kConflict,
  // Still refused with a renewed token (401 or 403), or no token could be had.
  kUnauthorized,
  // The thing asked for is not there (404): a record that was deleted, say.
  kNotFound,
  // An answer that cannot be read: not JSON, or without what it must hold.
  kMalformed,
};

struct Error {
  std::string message;
  // Outermost first: causes[0] is the direct cause of `message`.
  std::vector<std::string> causes;
  // Two errors that send their caller different ways are not equal, so the code takes part in
  // the comparison.
  ErrorCode code = ErrorCode::kUnavailable;

  [[nodiscard]] static Error because(std::string message, std::string cause,
                                     ErrorCode code = ErrorCode::kUnavailable) {
    return Error{std::move(message), {std::move(cause)}, code};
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

[[nodiscard]] inline std::unexpected<Error> fail(ErrorCode code, std::string message) {
  return std::unexpected(Error{std::move(message), {}, code});
}

[[nodiscard]] inline std::unexpected<Error> fail(ErrorCode code, std::string message,
                                                 std::string cause) {
  return std::unexpected(Error::because(std::move(message), std::move(cause), code));
}

}  // namespace quillon
