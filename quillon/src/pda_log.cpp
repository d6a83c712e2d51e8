#include "quillon/pda_log.hpp"

#include <fmt/ranges.h>

#include "quillon/causes.hpp"

namespace quillon {

void PdaLog::causes(const Error& error) {
  if (error.causes.empty()) return;
  write(logger(kCauseTarget), spdlog::level::debug, "caused by: {}", fmt::join(error.causes, ": "));
}

void PdaLog::flush() {
  for (const Line& line : lines_)
    line.log->log(line.level, "{}", line.text);
  lines_.clear();
}

}  // namespace quillon
