#include "quillon/logging/log_line.hpp"

#include <fmt/format.h>
#include <spdlog/details/log_msg.h>

#include <cstdint>
#include <iterator>

#include "quillon/logging/log_json.hpp"
#include "text/utf8.hpp"

namespace quillon {
namespace {

constexpr std::string_view kDim = "\x1b[2m";
constexpr std::string_view kReset = "\x1b[0m";

struct LevelStyle {
  std::string_view label;   // right-aligned in five columns
  std::string_view colour;  // ANSI code of the label
};

LevelStyle style_of(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace:
      return {"TRACE", "\x1b[35m"};
    case spdlog::level::debug:
      return {"DEBUG", "\x1b[34m"};
    case spdlog::level::info:
      return {" INFO", "\x1b[32m"};
    case spdlog::level::warn:
      return {" WARN", "\x1b[33m"};
    case spdlog::level::err:
    case spdlog::level::critical:
    case spdlog::level::off:
    case spdlog::level::n_levels:
      break;
  }
  return {"ERROR", "\x1b[31m"};
}

void append(spdlog::memory_buf_t& out, std::string_view text) {
  out.append(text.data(), text.data() + text.size());
}

// The bytes of the character at the start of `rest` when it is one escaped_beyond_ascii names; 0
// for any other.
std::size_t escaped_character_length(std::string_view rest) {
  const std::size_t length = text::utf8_scalar_length(rest);
  if (length < 2) return 0;
  return escaped_beyond_ascii(text::utf8_scalar_value(rest)) ? length : 0;
}

void append_escaped(std::string_view message, spdlog::memory_buf_t& out) {
  for (std::size_t i = 0; i < message.size(); ++i) {
    const char c = message[i];
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\n') {
      append(out, "\\n");
    } else if (c == '\r') {
      append(out, "\\r");
    } else if ((byte < 0x20 && c != '\t') || byte == 0x7f) {
      fmt::format_to(std::back_inserter(out), "\\x{:02x}", byte);
    } else if (const std::size_t length =
                   byte >= 0x80 ? escaped_character_length(message.substr(i)) : 0;
               length != 0) {
      fmt::format_to(std::back_inserter(out), "\\u{:04x}",
                     static_cast<std::uint32_t>(text::utf8_scalar_value(message.substr(i))));
      i += length - 1;
    } else {
      out.push_back(c);
    }
  }
}

}  // namespace

bool escaped_beyond_ascii(char32_t c) {
  return (c >= 0x80 && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

void append_log_timestamp(std::chrono::system_clock::time_point time, spdlog::memory_buf_t& out) {
  using namespace std::chrono;
  const auto day = floor<days>(time);
  const year_month_day date{day};
  const hh_mm_ss clock{floor<microseconds>(time - day)};
  fmt::format_to(std::back_inserter(out), "{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z",
                 int(date.year()), unsigned(date.month()), unsigned(date.day()),
                 clock.hours().count(), clock.minutes().count(), clock.seconds().count(),
                 clock.subseconds().count());
}

std::string_view log_level_name(spdlog::level::level_enum level) {
  const std::string_view label = style_of(level).label;
  return label.substr(label.find_first_not_of(' '));
}

std::string_view log_priority_prefix(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace:
    case spdlog::level::debug:
      return "<7>";
    case spdlog::level::info:
      return "<6>";
    case spdlog::level::warn:
      return "<4>";
    case spdlog::level::err:
    case spdlog::level::critical:
    case spdlog::level::off:
    case spdlog::level::n_levels:
      break;
  }
  return "<3>";
}

void append_log_line(const LogLine& line, bool colour, spdlog::memory_buf_t& out) {
  const LevelStyle level = style_of(line.level);
  if (colour) append(out, kDim);
  append_log_timestamp(line.time, out);
  if (colour) append(out, kReset);
  out.push_back(' ');
  if (colour) append(out, level.colour);
  append(out, level.label);
  if (colour) append(out, kReset);
  out.push_back(' ');
  if (colour) append(out, kDim);
  append_escaped(line.target, out);
  if (colour) append(out, kReset);
  append(out, ": ");
  append_escaped(line.message, out);
  out.push_back('\n');
}

std::string format_log_line(const LogLine& line, bool colour) {
  spdlog::memory_buf_t out;
  append_log_line(line, colour, out);
  return fmt::to_string(out);
}

void append_log_line(const LogLine& line, const LineStyle& style, spdlog::memory_buf_t& out) {
  if (style.priority) append(out, log_priority_prefix(line.level));
  switch (style.format) {
    case LogFormat::kText:
      return append_log_line(line, style.colour, out);
    case LogFormat::kJson:
      return append_json_log_line(line, out);
  }
}

void LogLineFormatter::format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) {
  append_log_line(
      LogLine{.time = msg.time,
              .level = msg.level,
              .target = std::string_view(msg.logger_name.data(), msg.logger_name.size()),
              .message = std::string_view(msg.payload.data(), msg.payload.size())},
      style_, dest);
}

std::unique_ptr<spdlog::formatter> LogLineFormatter::clone() const {
  return std::make_unique<LogLineFormatter>(style_);
}

}  // namespace quillon
