#include "quillon/metrics/exposition.hpp"

#include <fmt/format.h>

#include <chrono>
#include <iterator>

namespace quillon::metrics {
namespace {

enum class Type { kCounter, kGauge, kHistogram };

std::string_view type_name(Type type) {
  switch (type) {
    case Type::kCounter:
      return "counter";
    case Type::kGauge:
      return "gauge";
    case Type::kHistogram:
      return "histogram";
  }
  return "untyped";
}

class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}

  void family(std::string_view name, std::string_view help, Type type) {
    fmt::format_to(std::back_inserter(out_), "# HELP {} {}\n# TYPE {} {}\n", name, help, name,
                   type_name(type));
  }

  // A family of one series without labels.
  template <typename Value>
  void single(std::string_view name, std::string_view help, Type type, Value value) {
    family(name, help, type);
    sample(name, value);
  }

  // Integers as integers, other values in the shortest form that reads back the same.
  template <typename Value>
  void sample(std::string_view name, Value value) {
    fmt::format_to(std::back_inserter(out_), "{} {}\n", name, value);
  }
  template <typename Value>
  void sample(std::string_view name, std::string_view label, std::string_view label_value,
              Value value) {
    fmt::format_to(std::back_inserter(out_), "{}{{{}=\"{}\"}} {}\n", name, label, label_value,
                   value);
  }
  // `labels` is the text between the braces, already quoted.
  template <typename Value>
  void labelled(std::string_view name, std::string_view labels, Value value) {
    fmt::format_to(std::back_inserter(out_), "{}{{{}}} {}\n", name, labels, value);
  }

  // One histogram series: its cumulative buckets, "+Inf", the sum and the count.
  void histogram(std::string_view name, std::string_view label, std::string_view label_value,
                 const LatencyCounts& counts) {
    const std::string bucket = fmt::format("{}_bucket", name);
    for (std::size_t i = 0; i < kLatencyBuckets.size(); ++i) {
      labelled(bucket,
               fmt::format("{}=\"{}\",le=\"{}\"", label, label_value, kLatencyBuckets[i].le),
               counts.at_or_below[i]);
    }
    labelled(bucket, fmt::format("{}=\"{}\",le=\"+Inf\"", label, label_value), counts.count);
    sample(fmt::format("{}_sum", name), label, label_value, counts.sum_seconds);
    sample(fmt::format("{}_count", name), label, label_value, counts.count);
  }

 private:
  std::string& out_;
};

double seconds(std::chrono::nanoseconds duration) {
  return std::chrono::duration<double>(duration).count();
}

}  // namespace

std::string render_exposition(const MetricsSnapshot& snapshot) {
  const CycleCounts& cycle = snapshot.cycle;
  std::string text;
  Writer out(text);

  out.single("quillon_cycles_total",
             "Sweep cycles completed, including those whose discovery failed.", Type::kCounter,
             cycle.cycles);
  out.single("quillon_discovery_failures_total",
             "Cycles whose discovery of deposit requests failed.", Type::kCounter,
             cycle.discovery_failures);
  out.single("quillon_deposit_requests",
             "Deposit requests (PDAs) listed by the last successful discovery.", Type::kGauge,
             cycle.deposit_requests);
  out.family("quillon_sweep_requests_total",
             "Sweep requests sent to the runner: answered with any status, or not_sent when no "
             "answer arrived.",
             Type::kCounter);
  out.sample("quillon_sweep_requests_total", "outcome", "answered", cycle.sweeps_answered);
  out.sample("quillon_sweep_requests_total", "outcome", "not_sent", cycle.sweeps_not_sent);
  out.family("quillon_runner_responses_total", "Runner answers to sweep requests by status class.",
             Type::kCounter);
  constexpr std::array<std::string_view, 4> kClasses = {"2xx", "3xx", "4xx", "5xx"};
  for (std::size_t i = 0; i < kClasses.size(); ++i) {
    out.sample("quillon_runner_responses_total", "status_class", kClasses[i],
               cycle.runner_responses[i]);
  }
  out.single("quillon_skipped_total", "PDAs skipped because they were posted within 4 hours.",
             Type::kCounter, cycle.skipped);
  if (snapshot.dry_run) {
    out.single("quillon_would_sweep_total",
               "Due PDAs a dry run would have sent to the runner, and sent nothing for.",
               Type::kCounter, cycle.would_sweep);
  }
  out.family("quillon_store_failures_total", "Post-record reads and writes that failed.",
             Type::kCounter);
  out.sample("quillon_store_failures_total", "operation", "read", cycle.store_read_failures);
  out.sample("quillon_store_failures_total", "operation", "write", cycle.store_write_failures);
  out.single("quillon_pocketbase_token_renewals_total",
             "PocketBase auth tokens renewed after PocketBase rejected one.", Type::kCounter,
             snapshot.token_renewals);
  out.single("quillon_last_cycle_duration_seconds",
             "Duration of the last completed cycle, without the pause after it.", Type::kGauge,
             cycle.last_cycle_duration_seconds);
  out.single("quillon_last_cycle_end_timestamp_seconds",
             "Unix time at which the last cycle ended; 0 before the first.", Type::kGauge,
             cycle.last_cycle_end_timestamp_seconds);
  out.single("quillon_rpc_requests_total",
             "Chain RPC requests that have ended, whatever their outcome.", Type::kCounter,
             snapshot.rpc.requests_completed);
  out.single("quillon_rpc_rate_limited_seconds_total",
             "Time chain RPC requests paused because the node answered 429.", Type::kCounter,
             seconds(snapshot.rpc.total_rate_limited));
  out.single("quillon_rpc_elapsed_seconds_total", "Summed duration of chain RPC requests.",
             Type::kCounter, seconds(snapshot.rpc.total_elapsed));

  if (const auto& process = snapshot.process) {
    out.single("process_cpu_seconds_total", "Total user and system CPU time spent in seconds.",
               Type::kCounter, process->cpu_seconds);
    out.single("process_open_fds", "Number of open file descriptors.", Type::kGauge,
               process->open_fds);
    out.single("process_resident_memory_bytes", "Resident memory size in bytes.", Type::kGauge,
               process->resident_memory_bytes);
    out.single("process_start_time_seconds",
               "Start time of the process since unix epoch in seconds.", Type::kGauge,
               process->start_time_seconds);
  }

  out.family("quillon_build_info",
             "The daemon's package version, the commit it was built from and the deposit program "
             "it was built for.",
             Type::kGauge);
  // Every value comes from the build: a version of digits and dots, a hexadecimal commit or
  // "unknown", a base58 key.
  out.labelled(
      "quillon_build_info",
      fmt::format("version=\"{}\",revision=\"{}\",program_id=\"{}\"", snapshot.build.version,
                  snapshot.build.revision, snapshot.build.program_id),
      1);
  out.single("quillon_exchanges_in_flight",
             "Exchanges with the chain node, the runner and PocketBase under way now.",
             Type::kGauge, snapshot.exchanges_in_flight);
  out.single("quillon_pending_records",
             "Posts the runner answered whose post record has not landed yet.", Type::kGauge,
             cycle.pending_records);
  out.single("quillon_last_successful_discovery_timestamp_seconds",
             "Unix time of the last discovery of deposit requests that succeeded; 0 before the "
             "first.",
             Type::kGauge, cycle.last_successful_discovery_timestamp_seconds);
  out.single("quillon_last_progress_timestamp_seconds",
             "Unix time at which the daemon last made progress: start-up done, an exchange with "
             "a peer completed or a cycle ended; 0 before start-up is done.",
             Type::kGauge, cycle.last_progress_timestamp_seconds);
  out.single("quillon_records_ahead_of_clock_total",
             "Post records whose last_posted_unix was more than 5 minutes ahead of the daemon's "
             "clock; their PDAs were skipped.",
             Type::kCounter, cycle.records_ahead_of_clock);
  out.family("quillon_request_duration_seconds",
             "Duration of requests to each peer (rpc: the chain node, runner, pocketbase), "
             "failed ones included.",
             Type::kHistogram);
  out.histogram("quillon_request_duration_seconds", "peer", "rpc", snapshot.latency.rpc);
  out.histogram("quillon_request_duration_seconds", "peer", "runner", snapshot.latency.runner);
  out.histogram("quillon_request_duration_seconds", "peer", "pocketbase",
                snapshot.latency.pocketbase);
  out.single("quillon_journal_write_failures_total",
             "Answered posts that could not be kept in the post journal.", Type::kCounter,
             cycle.journal_write_failures);
  out.single("quillon_expired_posts_total",
             "Remembered posts forgotten because their post record did not land within 4 hours.",
             Type::kCounter, cycle.expired_posts);
  out.single("quillon_shard", "This daemon's shard K of its split K/N; 0 when it is not split.",
             Type::kGauge, snapshot.shard.index);
  out.single("quillon_shards",
             "The number N of shards of this daemon's split; 1 when it is not split.", Type::kGauge,
             snapshot.shard.count);
  return text;
}

}  // namespace quillon::metrics
