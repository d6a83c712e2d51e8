# The chaos run and the kill torture (scripts/chaos), and the checker that judges a run, which
# the unit tests feed made-up runs.
add_library(quillon_chaos_checker STATIC tests/chaos/checker.cpp)
target_include_directories(quillon_chaos_checker PUBLIC tests/chaos)
target_link_libraries(quillon_chaos_checker PUBLIC fmt::fmt)
target_sources(quillon_tests PRIVATE tests/chaos/checker_test.cpp)
target_link_libraries(quillon_tests PRIVATE quillon_chaos_checker)

add_executable(quillon_chaos
  tests/chaos/main.cpp
  tests/chaos/driver.cpp
  tests/chaos/chaos_run.cpp
  tests/chaos/torture.cpp
  tests/chaos/chaos_peers.cpp
  tests/chaos/daemon_supervisor.cpp
  tests/chaos/fault_maker.cpp
  tests/chaos/open_requests.cpp
  tests/chaos/run_log.cpp)
target_include_directories(quillon_chaos PRIVATE tests tests/e2e)
target_link_libraries(quillon_chaos PRIVATE quillon_chaos_checker quillon_fault_proxy
                                            test_support test_keys quillon_service devstack
                                            text CLI11::CLI11)
target_compile_definitions(quillon_chaos PRIVATE
  QUILLON_FASTCYCLE_BINARY="$<TARGET_FILE:quillon_fastcycle>")
add_dependencies(quillon_chaos quillon_fastcycle)
