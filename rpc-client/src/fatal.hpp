#pragma once

// Conditions that only a faulty build or environment can cause end the process at once.

#include <string_view>

namespace rpc_client::detail {

// Writes `message` to standard error and aborts.
[[noreturn]] void fatal(std::string_view message);

}  // namespace rpc_client::detail
