#pragma once

// The text the metrics endpoint serves: Prometheus's text exposition format 0.0.4, with a
// "# HELP" and a "# TYPE" line for every family. Every label value a family can take is written
// from the first scrape on, at 0, so that rate() works from then on. The families added after the
// first release follow all the others, so that the text of those stays as it was.
//
// Labels only ever carry the fixed values below: never a URL, a PDA, a token or anything else
// that is unbounded or secret.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "quillon/metrics/latency.hpp"
#include "quillon/metrics/process_stats.hpp"
#include "rpc_client/rpc_sender.hpp"

namespace quillon::metrics {

inline constexpr std::string_view kExpositionContentType =
    "text/plain; version=0.0.4; charset=utf-8";

// What the sweep cycle reported so far.
struct CycleCounts {
  // Cycles completed; one whose discovery failed counts too.
  std::uint64_t cycles = 0;
  std::uint64_t discovery_failures = 0;
  // The PDAs listed by the last successful discovery.
  std::uint64_t deposit_requests = 0;
  // Sweep requests the runner answered (any status), and those that got no answer.
  std::uint64_t sweeps_answered = 0;
  std::uint64_t sweeps_not_sent = 0;
  // The runner's answers by status class: 2xx, 3xx, 4xx, 5xx.
  std::array<std::uint64_t, 4> runner_responses{};
  // PDAs skipped because they were posted within 4 hours.
  std::uint64_t skipped = 0;
  // Of those, the ones whose record was dated more than 5 minutes ahead of the clock.
  std::uint64_t records_ahead_of_clock = 0;
  // Due PDAs a dry run sent nothing for.
  std::uint64_t would_sweep = 0;
  std::uint64_t store_read_failures = 0;
  std::uint64_t store_write_failures = 0;
  // 0 until the first cycle has ended.
  double last_cycle_duration_seconds = 0;
  double last_cycle_end_timestamp_seconds = 0;
  // Posts the runner answered whose record has not landed yet.
  std::uint64_t pending_records = 0;
  // Unix times; 0 until it first happened. Progress is start-up done, an exchange with a peer
  // completed or a cycle ended.
  double last_successful_discovery_timestamp_seconds = 0;
  double last_progress_timestamp_seconds = 0;
  // Answered posts that could not be kept in the post journal.
  std::uint64_t journal_write_failures = 0;
  // Remembered posts forgotten because their record did not land within 4 hours.
  std::uint64_t expired_posts = 0;

  friend bool operator==(const CycleCounts&, const CycleCounts&) = default;
};

// Which daemon this is: the package version, the commit it was built from and the deposit
// program compiled in.
struct BuildInfo {
  std::string version;
  std::string revision;    // hexadecimal, or "unknown" for a build outside git
  std::string program_id;  // base58
};

// This daemon's share of the deposit requests: shard K of N, 0 of 1 when it is not split.
struct ShardInfo {
  std::uint32_t index = 0;
  std::uint32_t count = 1;
};

// The request durations of each peer.
struct RequestLatencyCounts {
  LatencyCounts rpc;
  LatencyCounts runner;
  LatencyCounts pocketbase;
};

struct MetricsSnapshot {
  CycleCounts cycle;
  // A dry run adds the family of the PDAs it would have swept; a real run leaves it out.
  bool dry_run = false;
  std::uint64_t token_renewals = 0;
  // The chain RPC sender's traffic totals.
  rpc_client::RpcTransportStats rpc;
  // None when /proc could not be read; the process families are then left out.
  std::optional<ProcessStats> process;
  BuildInfo build;
  // Exchanges with the peers under way now.
  std::uint64_t exchanges_in_flight = 0;
  RequestLatencyCounts latency;
  ShardInfo shard;
};

[[nodiscard]] std::string render_exposition(const MetricsSnapshot& snapshot);

}  // namespace quillon::metrics
