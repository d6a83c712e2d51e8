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
# The version and commit quillon_build_info and the start line report, in one generated file that
# is written again at every build but changes, and so recompiles, only with a new commit or
# version (cmake/write_build_identity.cmake).
set(QUILLON_BUILD_IDENTITY_SOURCE ${CMAKE_CURRENT_BINARY_DIR}/generated/build_identity.cpp)
add_custom_target(quillon_build_identity
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DVERSION=${PROJECT_VERSION}
          -DTEMPLATE=${CMAKE_CURRENT_SOURCE_DIR}/src/build_identity.cpp.in
          -DOUTPUT=${QUILLON_BUILD_IDENTITY_SOURCE}
          -P ${PROJECT_SOURCE_DIR}/cmake/write_build_identity.cmake
  BYPRODUCTS ${QUILLON_BUILD_IDENTITY_SOURCE}
  VERBATIM)
target_sources(quillon_service PRIVATE ${QUILLON_BUILD_IDENTITY_SOURCE})
add_dependencies(quillon_service quillon_build_identity)
