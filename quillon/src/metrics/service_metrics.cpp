#include "quillon/metrics/service_metrics.hpp"

#include "quillon/metrics/exposition.hpp"
#include "quillon/metrics/process_stats.hpp"

namespace quillon::metrics {

std::string ServiceMetrics::metrics_text() {
  MetricsSnapshot snapshot{.cycle = registry_.counts(),
                           .dry_run = dry_run_,
                           .token_renewals = pocketbase_.token_renewals(),
                           .rpc = discovery_.transport_stats()};
  if (auto process = read_process_stats()) snapshot.process = *process;
  return render_exposition(snapshot);
}

}  // namespace quillon::metrics
