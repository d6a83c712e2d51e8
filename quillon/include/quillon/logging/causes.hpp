#pragma once

// A warning shows only an error's top-level message. Its causes (a refused certificate, a
// refused connection) follow as one debug line of their own target, so that QUILLON_LOG can
// show them without changing what info-level output looks like.

#include <optional>
#include <string>
#include <string_view>

#include "quillon/error.hpp"

namespace quillon {

inline constexpr std::string_view kCauseTarget = "quillon::cause";

// "caused by: <cause>: <cause>…"; nothing when the error has no causes.
[[nodiscard]] std::optional<std::string> cause_line(const Error& error);

// The cause line at debug level, target quillon::cause. Call right after the warning that
// showed `error.message`.
void log_causes(const Error& error);

}  // namespace quillon
