target_sources(http_tests PRIVATE client_test.cpp)
