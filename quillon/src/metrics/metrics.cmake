# The metrics endpoint: the registry that observes the cycle, the exposition text, the health
# rule, the process figures, the peers' request durations, what the daemon serves from them, and
# the Boost.Beast server (the one translation unit with Beast).
target_sources(quillon_service PRIVATE
  src/metrics/exposition.cpp
  src/metrics/health.cpp
  src/metrics/latency.cpp
  src/metrics/listen_address.cpp
  src/metrics/process_stats.cpp
  src/metrics/registry.cpp
  src/metrics/server.cpp
  src/metrics/service_metrics.cpp
)
