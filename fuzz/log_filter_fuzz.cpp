// QUILLON_LOG filter directives. The input is the directives, then optionally a line feed and
// one target to look up.

#include <spdlog/common.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "quillon/logging/log_filter.hpp"

namespace {

using quillon::LogFilter;
using spdlog::level::level_enum;

// A target a directive can name: non-empty, no separator, no blank to trim.
bool is_plain_target(std::string_view target) {
  return !target.empty() && target.find_first_of(",= \t") == std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzz::as_text(data, size);
  const std::size_t newline = input.find('\n');
  const std::string_view directives = input.substr(0, newline);
  const std::string_view target =
      newline == std::string_view::npos ? std::string_view{} : input.substr(newline + 1);

  const LogFilter filter = LogFilter::parse(directives);
  const std::string sub_target = std::string(target) + "::sub";
  const std::array<std::string_view, 5> targets{target, sub_target, "", "quillon",
                                                "vostra_rpc_client::http_sender"};
  for (const std::string_view t : targets) {
    fuzz::check(filter.level_for(t) >= filter.most_verbose(),
                "no target is more verbose than the most verbose level");
  }

  // Directives that do not parse are ignored.
  const LogFilter padded = LogFilter::parse(std::string(directives) + ",=info,x=loud,,loud");
  for (const std::string_view t : targets) {
    fuzz::check(padded.level_for(t) == filter.level_for(t), "malformed directives change nothing");
  }

  // A bare level at the end becomes the default; targets named by a directive keep theirs.
  const LogFilter traced = LogFilter::parse(std::string(directives) + ",TRACE");
  fuzz::check(traced.most_verbose() == level_enum::trace, "a bare level sets the default");
  for (const std::string_view t : targets) {
    const level_enum level = traced.level_for(t);
    fuzz::check(level == level_enum::trace || level == filter.level_for(t),
                "a bare level changes only targets no directive names");
  }

  if (!is_plain_target(target)) return 0;
  // The last directive for a target decides it and the targets below it, and no other.
  const LogFilter silenced =
      LogFilter::parse(std::string(directives) + "," + std::string(target) + "=off");
  fuzz::check(silenced.level_for(target) == level_enum::off, "a later directive wins");
  // Unless an earlier directive names a target below it: the more specific one still wins there.
  if (directives.find(std::string(target) + "::") == std::string_view::npos) {
    fuzz::check(silenced.level_for(sub_target) == level_enum::off,
                "a directive covers the targets below it");
  }
  const std::string sibling = std::string(target) + "x";
  fuzz::check(silenced.level_for(sibling) == filter.level_for(sibling),
              "a directive covers no sibling target");
  return 0;
}
