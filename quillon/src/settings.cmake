target_sources(quillon_service PRIVATE src/config.cpp src/dotenv.cpp src/environment.cpp src/file_text.cpp
               src/journal_stream.cpp src/log_filter.cpp src/log_json.cpp src/log_line.cpp
               src/logging.cpp src/setting_reader.cpp)
