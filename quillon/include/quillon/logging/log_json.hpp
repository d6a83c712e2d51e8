#pragma once

// One log line as one JSON object, for log shippers:
//
//   {"timestamp":"2026-12-15T12:35:42.123456Z","level":"WARN","target":"quillon",
//    "message":"Failed to fetch deposit requests: …"}
//
// on a single line, ended by a newline. The message is the text line's message as it was logged,
// not the text line's escapes of it: JSON's own escapes carry it. Every control character (C0,
// DEL and C1) is escaped, so one event stays one line and reaches no terminal raw, and a byte
// that is not well-formed UTF-8 becomes U+FFFD, so a strict JSON reader takes every line.

#include <spdlog/common.h>

#include <string_view>

#include "quillon/logging/log_line.hpp"

namespace quillon {

void append_json_log_line(const LogLine& line, spdlog::memory_buf_t& out);

// `text` as the contents of a JSON string, without the quotes.
void append_json_string_contents(std::string_view text, spdlog::memory_buf_t& out);

}  // namespace quillon
