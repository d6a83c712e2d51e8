#include "quillon/causes.hpp"

#include <fmt/ranges.h>

#include "quillon/logging.hpp"

namespace quillon {

void log_causes(const Error& error) {
  if (error.causes.empty()) return;
  logger(kCauseTarget).debug("caused by: {}", fmt::join(error.causes, ": "));
}

}  // namespace quillon
