#pragma once

// An environment held in a map, for tests of code that reads or fills the process environment.

#include <map>
#include <optional>
#include <string>

#include "quillon/config/dotenv.hpp"
#include "quillon/config/environment.hpp"
#include "support_namespace.hpp"

namespace quillon::test_support {

using Env = std::map<std::string, std::string>;

inline EnvLookup lookup_in(Env env) {
  return [env = std::move(env)](const std::string& name) -> std::optional<std::string> {
    const auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
}

// Like setenv(key, value, 0): a variable that is already set keeps its value.
inline EnvSetter set_if_unset_in(Env& env) {
  return [&env](const std::string& key, const std::string& value) { env.emplace(key, value); };
}

}  // namespace quillon::test_support
