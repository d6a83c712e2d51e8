#pragma once

// The figures of Prometheus's standard process collector, read from /proc at scrape time.

#include <cstdint>
#include <string_view>

#include "quillon/error.hpp"

namespace quillon::metrics {

struct ProcessStats {
  double cpu_seconds = 0;  // user and system time
  std::uint64_t resident_memory_bytes = 0;
  std::uint64_t open_fds = 0;
  double start_time_seconds = 0;  // since the Unix epoch

  friend bool operator==(const ProcessStats&, const ProcessStats&) = default;
};

// What /proc/<pid>/stat and the "btime" line of /proc/stat say, with the system's clock-tick
// rate and page size. Leaves open_fds at 0 (that comes from /proc/<pid>/fd). Fails when a field
// is missing or not a number.
[[nodiscard]] Result<ProcessStats> parse_process_stat(std::string_view pid_stat,
                                                      std::string_view system_stat,
                                                      long ticks_per_second, long page_size);

// A process's figures, read now: this one's by default, or another's by its process id (the
// name of its folder under /proc).
[[nodiscard]] Result<ProcessStats> read_process_stats(std::string_view process = "self");

}  // namespace quillon::metrics
