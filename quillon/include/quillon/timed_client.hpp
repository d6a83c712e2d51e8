#pragma once

// The HTTP client as one peer's requests see it: every exchange is timed into that peer's
// latency histogram, answered or failed.

#include <boost/asio/awaitable.hpp>
#include <expected>
#include <utility>

#include "http/client.hpp"
#include "quillon/metrics/latency.hpp"

namespace quillon {

class TimedClient {
 public:
  // A cheap handle like http::Client. Without a histogram nothing is timed, so a plain client
  // converts implicitly: tests and tools pass one.
  TimedClient(http::Client client, metrics::LatencyHistogram* latency = nullptr)  // NOLINT
      : client_(std::move(client)), latency_(latency) {}

  // As http::Client::send.
  [[nodiscard]] boost::asio::awaitable<std::expected<http::Response, http::Error>> send(
      http::Request request) const {
    const metrics::RequestTimer timer(latency_);
    co_return co_await client_.send(std::move(request));
  }

 private:
  http::Client client_;
  metrics::LatencyHistogram* latency_;
};

}  // namespace quillon
