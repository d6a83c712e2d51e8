#include "quillon/logging/causes.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "quillon/logging/logging.hpp"

namespace quillon {

std::optional<std::string> cause_line(const Error& error) {
  if (error.causes.empty()) return std::nullopt;
  return fmt::format("caused by: {}", fmt::join(error.causes, ": "));
}

void log_causes(const Error& error) {
  if (auto line = cause_line(error)) logger(kCauseTarget).debug("{}", *line);
}

}  // namespace quillon
