#pragma once

#include <string>
#include <string_view>

namespace http {

// The URL as it may be shown in a log line or an error text: a password in the authority
// becomes "***", and so does every query value and the fragment ("?api-key=***"); a path other
// than "/" becomes "/***" ("https://host/v2/<key>" shows as "https://host/***"). RPC providers
// put API keys in all three places. Scheme, user name, host, port and query names stay, so that
// an operator can still tell which endpoint was meant. Any text is accepted; what does not parse
// as a URL ("scheme://" first) keeps its path but has its query values and fragment masked all
// the same.
[[nodiscard]] std::string redact_url(std::string_view url);

// The text with every URL in it ("scheme://" up to the next white space or quote) redacted as
// by redact_url: for error texts of libraries that quote the URL they were given.
[[nodiscard]] std::string redact_urls_in(std::string_view text);

// True when `url` is plain "http://" to a host that is not this machine's loopback
// ("localhost", a name under ".localhost", 127.0.0.0/8 or [::1]): what is sent there crosses a
// network unencrypted. False for any other scheme and for text that is not such a URL.
[[nodiscard]] bool is_plain_http_off_loopback(std::string_view url);

// `base_url` with every trailing "/" removed, so that appended paths carry exactly one.
[[nodiscard]] std::string trim_trailing_slashes(std::string_view base_url);

// Encodes as in an HTML form (application/x-www-form-urlencoded).
[[nodiscard]] std::string form_encode(std::string_view text);

// Encodes one path segment: everything outside the unreserved set A-Z a-z 0-9 - . _ ~ as %XX.
[[nodiscard]] std::string encode_path_segment(std::string_view text);

}  // namespace http
