#pragma once

// The daemon's log: one line per event on standard output, filtered by QUILLON_LOG.
//
// Every module logs through a spdlog logger named after its target; the service's own events
// go through `logger()` (target "quillon"). Messages are passed as arguments, never as the
// format string: `logger().info("Body: {}", body)`.
//
// How the filter reaches loggers it does not know about: `install_logging()` makes the
// "quillon" logger spdlog's default logger and gives it one sink that formats the line,
// writes it to standard output, flushes it, and drops every event the filter rejects for the
// event's target. A library below the service obtains its logger by target name from
// `diagnostics::named_logger(kTarget)` (diagnostics/named_logger.hpp), which clones the default
// logger and registers the clone.
//
// The clone shares the filtering sink, so QUILLON_LOG applies to it exactly, and registering
// it lets tests capture it by name. `install_logging()` also re-targets loggers registered
// before it ran. Loggers built on sinks of their own (spdlog::stdout_color_mt and the like)
// are outside the filter and the line format: do not use them.
//
// The sink also counts the service's "Failed to …" warnings (failure_warnings()), before the
// filter: the service logger lets warnings reach the sink whatever the directives say.
//
// Loggers live in spdlog's registry for the life of the process and are never dropped, so
// the references returned here stay valid.

#include <spdlog/logger.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "quillon/config/environment.hpp"
#include "quillon/logging/log_filter.hpp"
#include "quillon/logging/log_line.hpp"

namespace quillon {

inline constexpr std::string_view kServiceTarget = "quillon";
// The filter directives (see log_filter.hpp).
inline constexpr const char* kLogFilterVariable = "QUILLON_LOG";
// Any non-empty value turns the colour codes off.
inline constexpr const char* kNoColorVariable = "NO_COLOR";

struct LogSettings {
  std::string directives;
  bool colour = false;
  LogFormat format = LogFormat::kText;
  // Each line starts with its syslog priority, for the journal (see journal_stream.hpp).
  bool priority = false;
};

// The directives from QUILLON_LOG (unset counts as empty) and colour unless NO_COLOR is set
// to a non-empty value; text lines without priorities.
[[nodiscard]] LogSettings log_settings_from(const EnvLookup& env);

// Installs the log on standard output in `format`, with the settings of this process's
// environment, and with priorities when standard output is the journal stream JOURNAL_STREAM
// names. Call once at start-up, before any other thread logs (it re-targets loggers that
// already exist).
void install_logging(LogFormat format);

// As above with explicit settings, writing to `out`, which must outlive every logger.
void install_logging(const LogSettings& settings, std::FILE* out);

// How many warnings starting "Failed to " the service's own target has logged since logging was
// installed, shown or not: whether a single cycle failed.
[[nodiscard]] std::uint64_t failure_warnings();

// The service's own logger, target "quillon".
[[nodiscard]] spdlog::logger& logger();

// The logger of `target`, created on first use. After `install_logging()` a new logger gets
// its level from the filter; before it, it behaves like spdlog's default logger.
[[nodiscard]] spdlog::logger& logger(std::string_view target);

}  // namespace quillon
