target_sources(quillon_service PRIVATE
  src/cycle.cpp
  src/runner.cpp
)
