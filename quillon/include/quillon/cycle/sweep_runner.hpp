#pragma once

// The cycle's port to the sweep runner: one post of a PDA, and the answer as it came.

#include <boost/asio/awaitable.hpp>
#include <expected>
#include <string>

namespace quillon {

// The runner's answer, with any status: the cycle logs it and does not interpret it.
struct RunnerAnswer {
  int status = 0;
  // The body as text (see http::body_text).
  std::string body;

  friend bool operator==(const RunnerAnswer&, const RunnerAnswer&) = default;
};

// The answer, or why none came (the HTTP client's error text). Without an answer nothing may
// be recorded: the PDA is posted again next cycle.
using RunnerOutcome = std::expected<RunnerAnswer, std::string>;

// Asks the sweep runner to sweep one PDA. `key` names the post (idempotency_key.hpp): the repeat
// of a post that got no answer carries the key of its first attempt.
class SweepRunner {
 public:
  virtual ~SweepRunner() = default;
  [[nodiscard]] virtual boost::asio::awaitable<RunnerOutcome> request_sweep(
      const std::string& pda, const std::string& key) = 0;
};

}  // namespace quillon
