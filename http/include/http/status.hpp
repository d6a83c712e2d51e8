#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace http {

// The standard reason phrase of a status code ("Not Found" for 404), if it has one.
[[nodiscard]] std::optional<std::string_view> reason_phrase(int status);

// The code, one space and its reason phrase: "401 Unauthorized", or "599 <unknown status code>"
// for a code without a standard phrase.
[[nodiscard]] std::string status_text(int status);

}  // namespace http
