#include "quillon/metrics/latency.hpp"

#include <algorithm>

namespace quillon::metrics {

void LatencyHistogram::record(std::chrono::nanoseconds took) {
  took = std::max(took, std::chrono::nanoseconds::zero());
  // The first bucket whose bound the request stays within; past the last, the "+Inf" one.
  const auto bucket = std::ranges::find_if(
      kLatencyBuckets, [took](const LatencyBucket& candidate) { return took <= candidate.bound; });
  const auto index = static_cast<std::size_t>(bucket - kLatencyBuckets.begin());
  in_bucket_[index].fetch_add(1, std::memory_order_relaxed);
  sum_nanoseconds_.fetch_add(static_cast<std::uint64_t>(took.count()), std::memory_order_relaxed);
}

LatencyCounts LatencyHistogram::counts() const {
  LatencyCounts counts;
  for (std::size_t i = 0; i < in_bucket_.size(); ++i) {
    counts.count += in_bucket_[i].load(std::memory_order_relaxed);
    if (i < counts.at_or_below.size()) counts.at_or_below[i] = counts.count;
  }
  counts.sum_seconds =
      std::chrono::duration<double>(
          std::chrono::nanoseconds(sum_nanoseconds_.load(std::memory_order_relaxed)))
          .count();
  return counts;
}

}  // namespace quillon::metrics
