#pragma once

// Turns the text that the command line and the environment supply for each setting of
// kSettings into the `Config` fields, checking it as the setting's kind requires.

#include <array>
#include <expected>
#include <optional>
#include <string>

#include "quillon/config/config.hpp"
#include "quillon/config/environment.hpp"
#include "quillon/config/setting_table.hpp"

namespace quillon::setting {

// What the command line and the environment supply, in the order of kSettings.
struct Supplied {
  // An option's text: from the command line, else from its variable when that is not empty.
  std::array<std::optional<std::string>, kSettings.size()> text;
  // Whether a flag was given on the command line; its variable is read only when it was not.
  std::array<bool, kSettings.size()> flag{};
};

// The complete `Config`, or the message of the first usage error. Settings are read in three
// rounds, each in table order, so that errors come in this order: the flags' variables, the
// secrets (value, file or credential), then the other checked values. `env` supplies the flags'
// variables and the service manager's credentials directory. No message contains a secret.
// REQUIRES: every required setting is supplied.
[[nodiscard]] std::expected<Config, std::string> read_settings(Supplied supplied,
                                                               const EnvLookup& env);

}  // namespace quillon::setting
