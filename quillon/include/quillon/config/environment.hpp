#pragma once

// Start-up reads the process environment through a lookup function, so that tests can hand
// configuration and logging an environment of their own instead of changing the process's.

#include <functional>
#include <optional>
#include <string>

namespace quillon {

// The value of the variable `name`, or nothing when it is not set. An empty value is returned
// as it is; callers decide what it means.
using EnvLookup = std::function<std::optional<std::string>(const std::string& name)>;

// Looks variables up in the environment of this process.
[[nodiscard]] EnvLookup process_environment();

}  // namespace quillon
