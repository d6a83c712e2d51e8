target_sources(quillon_tests PRIVATE
  tests/cycle_test.cpp
  tests/runner_test.cpp
)

# End to end: the real binary against the devstack stand-ins. The fast-cycle build is the
# daemon with a short pause between cycles, so that tests can watch several cycles.
add_executable(quillon_fastcycle tests/e2e/quillon_fastcycle.cpp)
target_link_libraries(quillon_fastcycle PRIVATE quillon_service)
add_executable(quillon_e2e_tests tests/e2e/e2e_test.cpp tests/e2e/daemon_process.cpp)
target_include_directories(quillon_e2e_tests PRIVATE tests)
target_link_libraries(quillon_e2e_tests PRIVATE quillon_service devstack test_support
                                                GTest::gmock_main)
target_compile_definitions(quillon_e2e_tests PRIVATE
  QUILLON_BINARY="$<TARGET_FILE:quillon>"
  QUILLON_FASTCYCLE_BINARY="$<TARGET_FILE:quillon_fastcycle>")
add_dependencies(quillon_e2e_tests quillon quillon_fastcycle)
gtest_discover_tests(quillon_e2e_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 180)
