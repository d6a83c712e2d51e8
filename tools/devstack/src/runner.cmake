target_sources(devstack PRIVATE src/runner.cpp)
