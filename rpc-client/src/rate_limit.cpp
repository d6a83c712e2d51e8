#include "rpc_client/rate_limit.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cstdint>

namespace rpc_client {
namespace {

std::optional<std::uint64_t> parse_seconds(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  // from_chars stops quietly at the first non-digit, so the whole text is checked as well.
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  std::uint64_t seconds = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return seconds;
}

}  // namespace

std::chrono::milliseconds rate_limit_pause(std::optional<std::string_view> retry_after) {
  // Only digits pass, so a value that is not visible ASCII never reads as a number.
  if (!retry_after) return kDefaultRateLimitPause;
  std::optional<std::uint64_t> seconds = parse_seconds(*retry_after);
  if (!seconds || *seconds > kMaxRetryAfterSeconds) return kDefaultRateLimitPause;
  return std::chrono::seconds(*seconds);
}

std::string format_pause(std::chrono::milliseconds pause) {
  auto seconds = pause.count() / 1000;
  auto millis = pause.count() % 1000;
  if (millis == 0) return fmt::format("{}s", seconds);
  if (seconds == 0) return fmt::format("{}ms", millis);
  return fmt::format("{}s {}ms", seconds, millis);
}

}  // namespace rpc_client
