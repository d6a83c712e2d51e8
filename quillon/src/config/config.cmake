# The settings: the setting table and its reader, the configuration, the .env file, the
# environment, secrets read from files and whole numbers.
target_sources(quillon_service PRIVATE
  src/config/config.cpp
  src/config/dotenv.cpp
  src/config/environment.cpp
  src/config/file_text.cpp
  src/config/setting_default.cpp
  src/config/setting_reader.cpp
)

# The README's and the operations guide's tables of settings, made from the setting table: not
# part of the daemon. `setting_tables readme|guide` prints one; the setting table test holds the
# documents to them.
add_library(quillon_setting_tables STATIC src/config/setting_tables.cpp)
target_link_libraries(quillon_setting_tables PUBLIC quillon_service)
add_executable(setting_tables src/config/setting_tables_main.cpp)
target_link_libraries(setting_tables PRIVATE quillon_setting_tables)
