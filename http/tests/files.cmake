target_sources(http_tests PRIVATE body_buffer_test.cpp client_test.cpp status_test.cpp text_test.cpp url_test.cpp)
