target_sources(quillon_tests PRIVATE
  tests/metrics_exposition_test.cpp
  tests/metrics_health_test.cpp
  tests/metrics_server_test.cpp
)
