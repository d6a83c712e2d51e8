#pragma once

// What the metrics endpoint serves: the cycle's counts and progress, the token renewals, the
// chain sender's totals, the peers' request durations, the build and the process figures, read
// at scrape time.

#include <optional>
#include <string>

#include "quillon/cycle/discovery.hpp"
#include "quillon/metrics/exposition.hpp"
#include "quillon/metrics/latency.hpp"
#include "quillon/metrics/registry.hpp"
#include "quillon/metrics/server.hpp"
#include "quillon/pocketbase/transport.hpp"

namespace quillon::metrics {

// This build: the project's version, the commit it was built from and the deposit program id
// compiled in.
[[nodiscard]] BuildInfo build_info();

class ServiceMetrics final : public MetricsSource {
 public:
  // All four must outlive the source.
  ServiceMetrics(const MetricsRegistry& registry, const DepositDiscovery& discovery,
                 const pocketbase::AuthorizedTransport& pocketbase, const RequestLatencies& latency,
                 bool dry_run, ShardInfo shard)
      : registry_(registry),
        discovery_(discovery),
        pocketbase_(pocketbase),
        latency_(latency),
        build_(build_info()),
        dry_run_(dry_run),
        shard_(shard) {}

  std::string metrics_text() override;
  std::optional<std::string> problem(Probe probe) override;

 private:
  const MetricsRegistry& registry_;
  const DepositDiscovery& discovery_;
  const pocketbase::AuthorizedTransport& pocketbase_;
  const RequestLatencies& latency_;
  BuildInfo build_;
  bool dry_run_;
  ShardInfo shard_;
};

}  // namespace quillon::metrics
