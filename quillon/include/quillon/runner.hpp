#pragma once

// The sweep runner request: one POST of a PDA to the runner's "/sweep-deposit" endpoint.

#include <chrono>
#include <optional>
#include <string>

#include "quillon/cycle.hpp"
#include "quillon/timed_client.hpp"

namespace quillon {

class HttpSweepRunner final : public SweepRunner {
 public:
  // `base_url` must already be trimmed. A request that takes longer than `timeout`, when given,
  // is cut and counts as not sent.
  HttpSweepRunner(TimedClient client, std::string base_url,
                  std::optional<std::chrono::milliseconds> timeout = std::nullopt);

  // The runner's status and body, or the transport's error text when no answer came. The
  // status is not interpreted: an error status counts as answered. The request carries
  // `Idempotency-Key: "<key>"`.
  boost::asio::awaitable<RunnerOutcome> request_sweep(const std::string& pda,
                                                      const std::string& key) override;

 private:
  TimedClient client_;
  std::string url_;
  std::optional<std::chrono::milliseconds> timeout_;
};

}  // namespace quillon
