#pragma once

// How long the sender pauses before it repeats a request that the chain node answered with
// HTTP 429 (Too Many Requests).

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace rpc_client {

// Repeats allowed for one request after 429 answers.
inline constexpr int kRateLimitRetries = 5;
// The pause when the node names none we accept.
inline constexpr std::chrono::milliseconds kDefaultRateLimitPause{500};
// The longest "retry-after" honoured, in seconds; a longer one falls back to the default pause.
inline constexpr unsigned kMaxRetryAfterSeconds = 119;

// The pause for a 429 answer with that "retry-after" header value (nullopt: no such header).
// Only whole seconds are honoured: visible ASCII (tab allowed) that reads as an unsigned decimal
// number with an optional leading "+", nothing around it, at most 119. Everything else, an HTTP
// date included, gives the default pause. "0" means no pause.
[[nodiscard]] std::chrono::milliseconds rate_limit_pause(
    std::optional<std::string_view> retry_after);

// A compact form for log lines: "500ms", "3s", "0s", "1s 250ms".
[[nodiscard]] std::string format_pause(std::chrono::milliseconds pause);

}  // namespace rpc_client
