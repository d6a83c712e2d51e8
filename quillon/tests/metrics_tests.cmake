target_sources(quillon_tests PRIVATE
  tests/metrics_exposition_test.cpp
  tests/metrics_health_test.cpp
  tests/metrics_server_test.cpp
)

# The real binary's endpoint, read by promtool and a Prometheus server (Debian's prometheus).
target_sources(quillon_e2e_tests PRIVATE tests/e2e/metrics_test.cpp)
