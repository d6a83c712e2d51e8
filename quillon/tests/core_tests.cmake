target_sources(quillon_tests PRIVATE
  tests/cycle_test.cpp
  tests/runner_test.cpp
)
