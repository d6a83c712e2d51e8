target_sources(quillon_service PRIVATE
  src/cycle.cpp
  src/daemon.cpp
  src/discovery.cpp
  src/runner.cpp
)
