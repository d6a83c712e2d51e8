#pragma once

// How long the daemon's peers take to answer: one histogram of request durations per peer (the
// chain node, the runner, PocketBase), filled where each peer's requests are sent and read at
// scrape time. A failed request counts like an answered one, for as long as it took to fail.

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quillon::metrics {

// The upper bounds of the buckets, from a loopback answer to the 60 s limit of a PocketBase
// request (and beyond, in the "+Inf" bucket, for a runner without a time limit). `le` is the
// bound as the exposition writes it.
struct LatencyBucket {
  std::chrono::microseconds bound;
  std::string_view le;
};
inline constexpr std::array<LatencyBucket, 16> kLatencyBuckets{{
    {std::chrono::microseconds(500), "0.0005"},
    {std::chrono::milliseconds(1), "0.001"},
    {std::chrono::microseconds(2500), "0.0025"},
    {std::chrono::milliseconds(5), "0.005"},
    {std::chrono::milliseconds(10), "0.01"},
    {std::chrono::milliseconds(25), "0.025"},
    {std::chrono::milliseconds(50), "0.05"},
    {std::chrono::milliseconds(100), "0.1"},
    {std::chrono::milliseconds(250), "0.25"},
    {std::chrono::milliseconds(500), "0.5"},
    {std::chrono::seconds(1), "1"},
    {std::chrono::microseconds(2'500'000), "2.5"},
    {std::chrono::seconds(5), "5"},
    {std::chrono::seconds(10), "10"},
    {std::chrono::seconds(30), "30"},
    {std::chrono::seconds(60), "60"},
}};

// What a histogram holds at one moment.
struct LatencyCounts {
  // Requests at or below each bound of kLatencyBuckets, cumulative as the exposition writes them.
  std::array<std::uint64_t, kLatencyBuckets.size()> at_or_below{};
  // Every request, the slower ones included: the "+Inf" bucket.
  std::uint64_t count = 0;
  double sum_seconds = 0;

  friend bool operator==(const LatencyCounts&, const LatencyCounts&) = default;
};

// The request durations of one peer. record() may be called from any thread and counts() read
// from any other: each request lands in exactly one bucket, so the count always equals the sum
// of the buckets; the sum of seconds may trail them by a request that is being recorded.
class LatencyHistogram {
 public:
  void record(std::chrono::nanoseconds took);
  [[nodiscard]] LatencyCounts counts() const;

 private:
  // Requests per bucket (not cumulative); the last one holds those above every bound.
  std::array<std::atomic<std::uint64_t>, kLatencyBuckets.size() + 1> in_bucket_{};
  std::atomic<std::uint64_t> sum_nanoseconds_{0};
};

// The three peers' histograms. Owned by the daemon's main task; each peer's client is handed
// its own.
struct RequestLatencies {
  LatencyHistogram rpc;
  LatencyHistogram runner;
  LatencyHistogram pocketbase;
};

// Times one request from its construction to its destruction, so that a request that fails, or
// whose coroutine is abandoned part-way, is counted too. Records nothing without a histogram.
class RequestTimer {
 public:
  explicit RequestTimer(LatencyHistogram* histogram)
      : histogram_(histogram), start_(std::chrono::steady_clock::now()) {}
  ~RequestTimer() {
    if (histogram_ != nullptr) histogram_->record(std::chrono::steady_clock::now() - start_);
  }
  RequestTimer(const RequestTimer&) = delete;
  RequestTimer& operator=(const RequestTimer&) = delete;

  // Nothing was sent after all: record nothing.
  void dismiss() { histogram_ = nullptr; }

 private:
  LatencyHistogram* histogram_;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace quillon::metrics
