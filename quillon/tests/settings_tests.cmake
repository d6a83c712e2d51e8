target_sources(quillon_tests PRIVATE tests/config_test.cpp tests/dotenv_test.cpp
               tests/log_filter_test.cpp tests/log_line_test.cpp tests/logging_test.cpp)
