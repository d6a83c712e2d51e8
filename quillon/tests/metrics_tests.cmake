target_sources(quillon_tests PRIVATE
  tests/metrics_exposition_test.cpp
  tests/metrics_health_test.cpp
  tests/metrics_server_test.cpp
)

# The real binary's endpoint, read by promtool and a Prometheus server (Debian's prometheus).
target_sources(quillon_e2e_tests PRIVATE tests/e2e/metrics_test.cpp)
# The shipped monitoring files, which the end-to-end test runs on its Prometheus server, and the
# version quillon_build_info must report.
target_compile_definitions(quillon_e2e_tests PRIVATE
  QUILLON_MONITORING_DIR="${PROJECT_SOURCE_DIR}/monitoring"
  QUILLON_VERSION="${PROJECT_VERSION}")
