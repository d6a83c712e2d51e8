target_sources(quillon_tests PRIVATE
  tests/cycle_test.cpp
  tests/in_hand_test.cpp
  tests/process_guard_test.cpp
  tests/remembered_posts_test.cpp
  tests/runner_test.cpp
  tests/shard_test.cpp
  tests/runtime_test.cpp
)

# End to end: the real binary against the devstack stand-ins. The fast-cycle build is the
# daemon with a short pause between cycles, so that tests can watch several cycles.
add_executable(quillon_fastcycle tests/e2e/quillon_fastcycle.cpp)
target_link_libraries(quillon_fastcycle PRIVATE quillon_service)
add_executable(quillon_e2e_tests tests/e2e/e2e_test.cpp)
target_include_directories(quillon_e2e_tests PRIVATE tests)
target_link_libraries(quillon_e2e_tests PRIVATE quillon_service devstack test_support test_keys
                                                GTest::gmock_main SQLite::SQLite3)
target_compile_definitions(quillon_e2e_tests PRIVATE
  QUILLON_BINARY="$<TARGET_FILE:quillon>"
  QUILLON_FASTCYCLE_BINARY="$<TARGET_FILE:quillon_fastcycle>")
add_dependencies(quillon_e2e_tests quillon quillon_fastcycle)
gtest_discover_tests(quillon_e2e_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 180)

# Every fault of the three peers, injected between the daemon and the stand-ins.
add_library(quillon_fault_proxy STATIC tests/e2e/fault_proxy.cpp)
target_include_directories(quillon_fault_proxy PUBLIC tests/e2e)
target_link_libraries(quillon_fault_proxy PUBLIC test_support PkgConfig::HTTPLIB)
target_sources(quillon_e2e_tests PRIVATE tests/e2e/fault_matrix_test.cpp)
target_link_libraries(quillon_e2e_tests PRIVATE quillon_fault_proxy)

# The record-store client against the real PocketBase server at every pinned version, with the
# record-store client tests' fixture and the fault proxy as the witness of what reached the
# server.
add_executable(quillon_real_pocketbase_tests tests/real_pocketbase_test.cpp)
target_include_directories(quillon_real_pocketbase_tests PRIVATE tests)
target_link_libraries(quillon_real_pocketbase_tests PRIVATE quillon_service quillon_fault_proxy
                                                            devstack test_support test_keys
                                                            GTest::gmock_main)
gtest_discover_tests(quillon_real_pocketbase_tests DISCOVERY_TIMEOUT 60)

# Under a service manager: stop on signals, time limits, notifications.
target_sources(quillon_e2e_tests PRIVATE tests/e2e/operations_test.cpp)

# The operator's options: one cycle and its exit status, a dry run, secrets from files.
target_sources(quillon_e2e_tests PRIVATE tests/e2e/operator_options_test.cpp)

# The log as the journal and log shippers read it: priorities, JSON lines.
target_sources(quillon_e2e_tests PRIVATE tests/e2e/log_output_test.cpp)

# The whole loop over HTTPS, with a CA made for the test.
target_sources(quillon_e2e_tests PRIVATE tests/e2e/tls_test.cpp)

# The daemon binary over many cycles against the real PocketBase, through restarts and
# invalidated tokens.
target_sources(quillon_e2e_tests PRIVATE tests/e2e/real_server_soak_test.cpp)

# Several instances split by shard, and lookups read in batches.
target_sources(quillon_e2e_tests PRIVATE tests/e2e/scale_out_test.cpp)

# Hostile peers: a reply that inflates past the reply limit, a peer that offers only old TLS.
target_sources(quillon_e2e_tests PRIVATE tests/e2e/hostile_peer_test.cpp)
find_package(ZLIB REQUIRED)
target_link_libraries(quillon_e2e_tests PRIVATE ZLIB::ZLIB)

# Soak of the sweep cycle; QUILLON_SOAK_CYCLES=10000 runs the full one.
add_executable(quillon_soak_tests tests/soak/soak_test.cpp)
target_include_directories(quillon_soak_tests PRIVATE tests)
target_link_libraries(quillon_soak_tests PRIVATE quillon_service test_support GTest::gtest_main)
gtest_discover_tests(quillon_soak_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600)

# The chaos run, the kill torture and their checker.
include(tests/chaos/chaos.cmake)
