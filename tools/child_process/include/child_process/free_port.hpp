#pragma once

// A TCP port that nothing listens on: for a child to be told to listen on, or for a client to be
// refused there.

#include <expected>
#include <string>

namespace child_process {

// A port of `host` (an IPv4 address) that the system handed out and nothing listens on now, or
// why there is none. Another process may take it before it is used.
[[nodiscard]] std::expected<int, std::string> free_port(const std::string& host = "127.0.0.1");

}  // namespace child_process
