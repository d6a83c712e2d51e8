target_sources(quillon_tests PRIVATE tests/config_test.cpp tests/dotenv_test.cpp
               tests/log_filter_test.cpp tests/log_line_test.cpp tests/logging_test.cpp
               tests/setting_table_test.cpp)
target_link_libraries(quillon_tests PRIVATE quillon_setting_tables)
# The settings tables of the README and of the operations guide, and the shipped environment
# file, which the setting table test holds to the settings.
set_source_files_properties(
  tests/setting_table_test.cpp
  PROPERTIES COMPILE_DEFINITIONS
             "QUILLON_README=\"${PROJECT_SOURCE_DIR}/README.md\";QUILLON_GUIDE=\"${PROJECT_SOURCE_DIR}/docs/operations.md\";QUILLON_ENV_TEMPLATE=\"${PROJECT_SOURCE_DIR}/packaging/quillon.env.in\"")
