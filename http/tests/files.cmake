target_sources(http_tests PRIVATE body_buffer_test.cpp body_text_test.cpp client_test.cpp status_test.cpp
               url_test.cpp)
