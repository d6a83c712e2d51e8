#pragma once

#include <string>

#include "http/client.hpp"

namespace http {

// The response body as UTF-8 text, decoded by the charset the content-type names (UTF-8 when
// none is named). Malformed sequences become U+FFFD instead of failing. A body that could not be
// read to its end counts as empty.
[[nodiscard]] std::string body_text(const Response& response);

}  // namespace http
