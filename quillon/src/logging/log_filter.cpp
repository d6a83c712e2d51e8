#include "quillon/logging/log_filter.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "text/ascii.hpp"

namespace quillon {
namespace {

using spdlog::level::level_enum;

std::optional<level_enum> parse_level(std::string_view text) {
  static constexpr std::array<std::pair<std::string_view, level_enum>, 6> kLevels{{
      {"error", level_enum::err},
      {"warn", level_enum::warn},
      {"info", level_enum::info},
      {"debug", level_enum::debug},
      {"trace", level_enum::trace},
      {"off", level_enum::off},
  }};
  for (const auto& [name, level] : kLevels) {
    if (text::equals_ignoring_case(text, name)) return level;
  }
  return std::nullopt;
}

// "quillon" covers "quillon" and "quillon::x", not "quillonx".
bool covers(std::string_view directive_target, std::string_view target) {
  if (!target.starts_with(directive_target)) return false;
  const std::string_view rest = target.substr(directive_target.size());
  return rest.empty() || rest.starts_with("::");
}

}  // namespace

LogFilter LogFilter::parse(std::string_view directives) {
  LogFilter filter;
  while (!directives.empty()) {
    const auto comma = directives.find(',');
    const std::string_view directive = text::trim(directives.substr(0, comma));
    directives =
        comma == std::string_view::npos ? std::string_view{} : directives.substr(comma + 1);

    const auto equals = directive.find('=');
    if (equals == std::string_view::npos) {
      if (const auto level = parse_level(directive)) filter.default_level_ = *level;
      continue;
    }
    const std::string_view target = text::trim(directive.substr(0, equals));
    const auto level = parse_level(text::trim(directive.substr(equals + 1)));
    if (target.empty() || !level) continue;
    // A later directive for the same target replaces the earlier one.
    std::erase_if(filter.targets_, [&](const TargetLevel& t) { return t.target == target; });
    filter.targets_.push_back(TargetLevel{std::string(target), *level});
  }
  return filter;
}

level_enum LogFilter::level_for(std::string_view target) const {
  const TargetLevel* best = nullptr;
  for (const TargetLevel& candidate : targets_) {
    if (covers(candidate.target, target) &&
        (best == nullptr || candidate.target.size() > best->target.size())) {
      best = &candidate;
    }
  }
  return best != nullptr ? best->level : default_level_;
}

level_enum LogFilter::most_verbose() const {
  level_enum verbose = default_level_;
  for (const TargetLevel& t : targets_)
    verbose = std::min(verbose, t.level);
  return verbose;
}

level_enum log_level_for(std::string_view directives, std::string_view target) {
  return LogFilter::parse(directives).level_for(target);
}

}  // namespace quillon
