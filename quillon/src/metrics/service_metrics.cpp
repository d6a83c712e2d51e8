#include "quillon/metrics/service_metrics.hpp"

#include "quillon/metrics/exposition.hpp"
#include "quillon/metrics/process_stats.hpp"

namespace quillon::metrics {

BuildInfo build_info() {
  // QUILLON_VERSION is the project's version, which the package carries too; it is defined for
  // this file alone (metrics.cmake).
  return {.version = QUILLON_VERSION, .program_id = deposit_program_id().to_string()};
}

std::string ServiceMetrics::metrics_text() {
  MetricsSnapshot snapshot{.cycle = registry_.counts(),
                           .dry_run = dry_run_,
                           .token_renewals = pocketbase_.token_renewals(),
                           .rpc = discovery_.transport_stats(),
                           .build = build_,
                           .exchanges_in_flight = registry_.exchanges_in_flight(),
                           .latency = {.rpc = latency_.rpc.counts(),
                                       .runner = latency_.runner.counts(),
                                       .pocketbase = latency_.pocketbase.counts()}};
  if (auto process = read_process_stats()) snapshot.process = *process;
  return render_exposition(snapshot);
}

}  // namespace quillon::metrics
