#include "quillon/logging/log_json.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <utility>

#include "text/utf8.hpp"

namespace quillon {
namespace {

void append(spdlog::memory_buf_t& out, std::string_view text) {
  out.append(text.data(), text.data() + text.size());
}

// The characters JSON writes with a short escape.
constexpr std::pair<char32_t, std::string_view> kShortEscapes[] = {
    {U'"', "\\\""}, {U'\\', "\\\\"}, {U'\n', "\\n"}, {U'\r', "\\r"},
    {U'\t', "\\t"}, {U'\b', "\\b"},  {U'\f', "\\f"},
};

// One scalar value of a JSON string: escaped when JSON requires it, or when a text line escapes
// it (a control character, a bidirectional control), else its own bytes. A reader that decodes
// the string gets the logged text back either way.
void append_escaped_scalar(char32_t scalar, std::string_view bytes, spdlog::memory_buf_t& out) {
  const auto* escape =
      std::ranges::find(kShortEscapes, scalar, [](const auto& e) { return e.first; });
  if (escape != std::ranges::end(kShortEscapes)) {
    append(out, escape->second);
  } else if (scalar < 0x20 || scalar == 0x7f || escaped_beyond_ascii(scalar)) {
    fmt::format_to(std::back_inserter(out), "\\u{:04x}", static_cast<unsigned>(scalar));
  } else {
    append(out, bytes);
  }
}

}  // namespace

void append_json_string_contents(std::string_view text, spdlog::memory_buf_t& out) {
  while (!text.empty()) {
    const std::size_t length = text::utf8_scalar_length(text);
    if (length == 0) {
      append(out, "\\ufffd");
      text.remove_prefix(text::utf8_ill_formed_length(text));
      continue;
    }
    append_escaped_scalar(text::utf8_scalar_value(text), text.substr(0, length), out);
    text.remove_prefix(length);
  }
}

void append_json_log_line(const LogLine& line, spdlog::memory_buf_t& out) {
  append(out, R"({"timestamp":")");
  append_log_timestamp(line.time, out);
  append(out, R"(","level":")");
  append(out, log_level_name(line.level));
  append(out, R"(","target":")");
  append_json_string_contents(line.target, out);
  append(out, R"(","message":")");
  append_json_string_contents(line.message, out);
  append(out, "\"}\n");
}

}  // namespace quillon
