target_sources(http_tests PRIVATE client_test.cpp status_test.cpp text_test.cpp url_test.cpp utf8_test.cpp)
