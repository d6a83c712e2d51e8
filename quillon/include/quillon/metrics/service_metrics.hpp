#pragma once

// What the metrics endpoint serves: the cycle's counts and progress, the token renewals, the
// chain sender's totals and the process figures, read at scrape time.

#include <optional>
#include <string>

#include "quillon/discovery.hpp"
#include "quillon/metrics/registry.hpp"
#include "quillon/metrics/server.hpp"
#include "quillon/pocketbase/transport.hpp"

namespace quillon::metrics {

class ServiceMetrics final : public MetricsSource {
 public:
  // All three must outlive the source.
  ServiceMetrics(const MetricsRegistry& registry, const DepositDiscovery& discovery,
                 const pocketbase::AuthorizedTransport& pocketbase, bool dry_run)
      : registry_(registry), discovery_(discovery), pocketbase_(pocketbase), dry_run_(dry_run) {}

  std::string metrics_text() override;
  std::optional<std::string> health_problem() override { return registry_.health_problem(); }

 private:
  const MetricsRegistry& registry_;
  const DepositDiscovery& discovery_;
  const pocketbase::AuthorizedTransport& pocketbase_;
  bool dry_run_;
};

}  // namespace quillon::metrics
