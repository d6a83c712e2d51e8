# The settings: the setting table and its reader, the configuration, the .env file, the
# environment, secrets read from files and whole numbers.
target_sources(quillon_service PRIVATE
  src/config/config.cpp
  src/config/dotenv.cpp
  src/config/environment.cpp
  src/config/file_text.cpp
  src/config/setting_reader.cpp
)
