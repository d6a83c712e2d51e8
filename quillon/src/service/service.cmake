# The service frame: start-up and the cycles' loop, signals and the stop, the service manager's
# notifications, the dry run, the process's own hardening and the build identity.
target_sources(quillon_service PRIVATE
  src/service/daemon.cpp
  src/service/dry_run.cpp
  src/service/process_guard.cpp
  src/service/signals.cpp
  src/service/stop.cpp
  src/service/systemd.cpp
)
# The version and commit quillon_build_info and the start line report, in one generated file that
# is written again at every build but changes, and so recompiles, only with a new commit or
# version (cmake/write_build_identity.cmake).
set(QUILLON_BUILD_IDENTITY_SOURCE ${CMAKE_CURRENT_BINARY_DIR}/generated/build_identity.cpp)
add_custom_target(quillon_build_identity
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DVERSION=${PROJECT_VERSION}
          -DTEMPLATE=${CMAKE_CURRENT_SOURCE_DIR}/src/service/build_identity.cpp.in
          -DOUTPUT=${QUILLON_BUILD_IDENTITY_SOURCE}
          -P ${PROJECT_SOURCE_DIR}/cmake/write_build_identity.cmake
  BYPRODUCTS ${QUILLON_BUILD_IDENTITY_SOURCE}
  VERBATIM)
target_sources(quillon_service PRIVATE ${QUILLON_BUILD_IDENTITY_SOURCE})
add_dependencies(quillon_service quillon_build_identity)
