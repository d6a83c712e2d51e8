#pragma once

// How each log line is written: as text for a person (log_line.hpp), or as one JSON object for a
// log shipper (log_json.hpp). Chosen by --log-format.

#include <optional>
#include <string_view>

namespace quillon {

enum class LogFormat {
  kText,  // "2026-12-15T12:35:42.123456Z  INFO quillon: Deposits to sweep: 3"
  kJson,  // {"timestamp":"…","level":"INFO","target":"quillon","message":"Deposits to sweep: 3"}
};

// "text" or "json", exactly; nothing for any other text.
[[nodiscard]] constexpr std::optional<LogFormat> parse_log_format(std::string_view text) {
  if (text == "text") return LogFormat::kText;
  if (text == "json") return LogFormat::kJson;
  return std::nullopt;
}

}  // namespace quillon
