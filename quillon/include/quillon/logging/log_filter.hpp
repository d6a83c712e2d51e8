#pragma once

// Which log events pass: the filter directives an operator writes into QUILLON_LOG.
//
// Directives are separated by commas. Each is either a bare level, which applies to every
// target, or `target=level`. Levels are `error`, `warn`, `info`, `debug`, `trace` and `off`,
// in any letter case; targets are matched exactly as written. A target directive covers the
// target itself and every target below it in the `::` hierarchy ("quillon" covers "quillon"
// and "quillon::pocketbase", but not "quillonx"). For a given target the longest matching
// target directive decides; failing that the bare level; failing that only errors pass.
// Among equally specific directives the later one wins. Directives that do not parse are
// ignored, so a typo never silences or floods the log by itself.

#include <spdlog/common.h>

#include <string>
#include <string_view>
#include <vector>

namespace quillon {

class LogFilter {
 public:
  // The filter that lets only errors through, as when QUILLON_LOG is unset or empty.
  LogFilter() = default;

  [[nodiscard]] static LogFilter parse(std::string_view directives);

  // The least severe level that passes for `target`; `off` when nothing does.
  [[nodiscard]] spdlog::level::level_enum level_for(std::string_view target) const;

  // The least severe level any target can reach: loggers that share the filtering sink
  // but were created without knowing the filter use it to discard events early.
  [[nodiscard]] spdlog::level::level_enum most_verbose() const;

 private:
  struct TargetLevel {
    std::string target;
    spdlog::level::level_enum level;
  };

  spdlog::level::level_enum default_level_ = spdlog::level::err;
  std::vector<TargetLevel> targets_;
};

// Shorthand for LogFilter::parse(directives).level_for(target).
[[nodiscard]] spdlog::level::level_enum log_level_for(std::string_view directives,
                                                      std::string_view target);

}  // namespace quillon
