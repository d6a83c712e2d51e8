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

#include <spdlog/common.h>
#include <spdlog/formatter.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

namespace quillon {

struct LogLine {
  std::chrono::system_clock::time_point time;
  spdlog::level::level_enum level;
  std::string_view target;
  std::string_view message;
};

void append_log_line(const LogLine& line, bool colour, spdlog::memory_buf_t& out);

[[nodiscard]] std::string format_log_line(const LogLine& line, bool colour);

// The spdlog face of append_log_line.
class LogLineFormatter final : public spdlog::formatter {
 public:
  explicit LogLineFormatter(bool colour) : colour_(colour) {}

  void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override;
  [[nodiscard]] std::unique_ptr<spdlog::formatter> clone() const override;

 private:
  bool colour_;
};

}  // namespace quillon
