#include "quillon/metrics/service_metrics.hpp"

#include "quillon/metrics/exposition.hpp"
#include "quillon/metrics/process_stats.hpp"
#include "quillon/service/build_identity.hpp"

namespace quillon::metrics {

BuildInfo build_info() {
  return {.version = std::string(build_version()),
          .revision = std::string(build_revision()),
          .program_id = deposit_program_id().to_string()};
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
                                       .pocketbase = latency_.pocketbase.counts()},
                           .shard = shard_};
  if (auto process = read_process_stats()) snapshot.process = *process;
  return render_exposition(snapshot);
}

std::optional<std::string> ServiceMetrics::problem(Probe probe) {
  switch (probe) {
    case Probe::kHealth:
      return registry_.health_problem();
    case Probe::kLiveness:
      return registry_.liveness_problem();
    case Probe::kReadiness:
      return registry_.readiness_problem();
  }
  return registry_.health_problem();
}

}  // namespace quillon::metrics
