# The log: loggers and their sinks, one escaped line per event, text or JSON, the level filter,
# error causes, the warning count and the journal stream check.
target_sources(quillon_service PRIVATE
  src/logging/causes.cpp
  src/logging/journal_stream.cpp
  src/logging/log_filter.cpp
  src/logging/log_json.cpp
  src/logging/log_line.cpp
  src/logging/logging.cpp
  src/logging/warning_sink.cpp
)
