#pragma once

// The text of one log line:
//
//   2026-12-15T12:35:42.123456Z  INFO quillon: Deposits to sweep: 3
//
// UTC time in RFC 3339 form with microseconds, the level right-aligned in five columns, the
// target, ": ", the message and a newline. With colour the level is coloured and the time and
// target are dimmed (ANSI codes). Messages carry peer text (a runner's reply body), so control
// characters in them are written as escapes ("\n", "\r", "\x1b"; "\u009b" for a C1 control
// and "\u202e" for a bidirectional control): one event stays one line and a peer cannot forge
// log lines, drive the operator's terminal or reorder what a line shows.
//
// The line may instead be one JSON object (log_json.hpp). Either form may start with the
// event's syslog priority, "<4>" for a warning, which the journal reads from a service's
// standard output, files the line at, and strips.

#include <spdlog/common.h>
#include <spdlog/formatter.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "quillon/logging/log_format.hpp"

namespace quillon {

struct LogLine {
  std::chrono::system_clock::time_point time;
  spdlog::level::level_enum level;
  std::string_view target;
  std::string_view message;
};

// How a line is written.
struct LineStyle {
  LogFormat format = LogFormat::kText;
  bool colour = false;    // text only: ANSI colour codes
  bool priority = false;  // each line starts with its syslog priority, "<3>" to "<7>"
};

void append_log_line(const LogLine& line, bool colour, spdlog::memory_buf_t& out);

[[nodiscard]] std::string format_log_line(const LogLine& line, bool colour);

// The line in `style`: its priority if asked, then the text or JSON form.
void append_log_line(const LogLine& line, const LineStyle& style, spdlog::memory_buf_t& out);

// Whether a character beyond ASCII is written as an escape in either form of a line: a C1
// control (U+009B starts a terminal's control sequence) or a control that reorders bidirectional
// text, which could make a line read as something other than what it holds.
[[nodiscard]] bool escaped_beyond_ascii(char32_t scalar);

// "2026-12-15T12:35:42.123456Z": UTC, microseconds.
void append_log_timestamp(std::chrono::system_clock::time_point time, spdlog::memory_buf_t& out);

// "ERROR", "WARN", "INFO", "DEBUG" or "TRACE"; a critical event counts as an error.
[[nodiscard]] std::string_view log_level_name(spdlog::level::level_enum level);

// The sd-daemon prefix of a level: "<3>" error, "<4>" warning, "<6>" info, "<7>" debug and trace.
[[nodiscard]] std::string_view log_priority_prefix(spdlog::level::level_enum level);

// The spdlog face of append_log_line.
class LogLineFormatter final : public spdlog::formatter {
 public:
  explicit LogLineFormatter(bool colour) : style_{.colour = colour} {}
  explicit LogLineFormatter(LineStyle style) : style_(style) {}

  void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override;
  [[nodiscard]] std::unique_ptr<spdlog::formatter> clone() const override;

 private:
  LineStyle style_;
};

}  // namespace quillon
