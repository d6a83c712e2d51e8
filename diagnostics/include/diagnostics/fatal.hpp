#pragma once

// Conditions that only a faulty build or environment can cause end the process at once. Shared
// by the libraries above this one and the daemon, so that every such end reads alike.

#include <string_view>

namespace diagnostics {

// Writes `message` and a newline to standard error and aborts.
[[noreturn]] void fatal(std::string_view message);

}  // namespace diagnostics
