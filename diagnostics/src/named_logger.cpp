#include "diagnostics/named_logger.hpp"

#include <spdlog/spdlog.h>

#include <string>

namespace diagnostics {

std::shared_ptr<spdlog::logger> named_logger(std::string_view target,
                                             const std::function<void(spdlog::logger&)>& prepare) {
  std::string name(target);
  if (std::shared_ptr<spdlog::logger> existing = spdlog::get(name)) return existing;

  const std::shared_ptr<spdlog::logger> base = spdlog::default_logger();
  std::shared_ptr<spdlog::logger> created =
      base != nullptr ? base->clone(name) : std::make_shared<spdlog::logger>(name);
  if (prepare) prepare(*created);
  try {
    spdlog::register_logger(created);
  } catch (const spdlog::spdlog_ex&) {
    // Another thread registered it in between; use that one.
    if (std::shared_ptr<spdlog::logger> registered = spdlog::get(name)) return registered;
  }
  return created;
}

}  // namespace diagnostics
