target_sources(quillon_service PRIVATE
  src/cycle.cpp
  src/post_store.cpp
  src/runner.cpp
)
