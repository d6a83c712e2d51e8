#include "quillon/cycle/pda_log.hpp"

#include "quillon/logging/causes.hpp"

namespace quillon {

PdaLog::~PdaLog() {
  for (const Line& line : lines_)
    line.log->log(line.level, "{}", line.text);
}

void PdaLog::warn_with_causes(std::string_view what, const Error& error) {
  warn("{}: {}", what, error.message);
  if (auto line = cause_line(error)) write(logger(kCauseTarget), spdlog::level::debug, "{}", *line);
}

}  // namespace quillon
