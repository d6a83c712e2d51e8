#pragma once

#include <string>
#include <string_view>

namespace http {

// The URL as it may be shown in a log line or an error text: a password in the authority
// becomes "***", and so does every query value and the fragment ("?api-key=***").
// RPC providers put API keys in both places.
[[nodiscard]] std::string redact_url(std::string_view url);

// Encodes as in an HTML form (application/x-www-form-urlencoded).
[[nodiscard]] std::string form_encode(std::string_view text);

// Encodes one path segment: everything outside the unreserved set A-Z a-z 0-9 - . _ ~ as %XX.
[[nodiscard]] std::string encode_path_segment(std::string_view text);

}  // namespace http
