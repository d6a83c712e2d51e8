#pragma once

// The sweep runner request: one POST of a PDA to the runner's "/sweep-deposit" endpoint.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "quillon/cycle/sweep_runner.hpp"
#include "quillon/timed_client.hpp"

namespace quillon {

class HttpSweepRunner final : public SweepRunner {
 public:
  // The most of a runner's answer body that is read (after content decoding); the rest is
  // not read, and the answer counts with its body cut there.
  static constexpr std::size_t kReplyLimit = std::size_t{1} << 20;

  // `base_url` must already be trimmed. A request that takes longer than `timeout`, when given,
  // is cut and counts as not sent. `auth_token`, when given, is sent as
  // "Authorization: Bearer <token>"; a token holding a line break fails every request with
  // "bearer token holds a line break", before anything is sent.
  HttpSweepRunner(TimedClient client, std::string base_url,
                  std::optional<std::chrono::milliseconds> timeout = std::nullopt,
                  std::optional<std::string> auth_token = std::nullopt);

  // The runner's status and body, or the transport's error text when no answer came. The
  // status is not interpreted: an error status counts as answered, and so does an answer whose
  // body is longer than kReplyLimit, with its body cut at the limit. The request carries
  // `Idempotency-Key: "<key>"`.
  boost::asio::awaitable<RunnerOutcome> request_sweep(const std::string& pda,
                                                      const std::string& key) override;

 private:
  TimedClient client_;
  std::string url_;
  std::optional<std::chrono::milliseconds> timeout_;
  std::optional<std::string> auth_token_;
};

}  // namespace quillon
