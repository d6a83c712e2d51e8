#pragma once

// What one of the daemon's settings is: its names on the command line and in the environment,
// the `Config` field it fills, how its text is read, and its default: the value the field holds
// when the setting is not given, the last member of its kind (a required setting and a secret's
// file have none). The settings themselves are the table in setting_table.hpp; the parser, the
// help, the errors and `Config`'s defaults are made from it.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "quillon/config/config.hpp"
#include "quillon/cycle/shard.hpp"
#include "quillon/logging/log_format.hpp"
#include "quillon/metrics/listen_address.hpp"

namespace quillon::setting {

// The default of a setting that holds nothing unless it is given.
inline constexpr std::nullopt_t kNone = std::nullopt;

// Text used exactly as written; the daemon does not start without it, so it has no default.
struct RequiredText {
  std::string Config::* field;
};

// Text used exactly as written, or nothing.
struct Text {
  std::optional<std::string> Config::* field;
  std::nullopt_t default_value;
};

// Decimal digits only, from `min` to `max`. `unit` says what the number counts in the range
// error: "--concurrency <N> takes a whole number from 1 to 256". The default lies in the range;
// only a field that may hold nothing may have none.
struct WholeNumber {
  std::variant<int Config::*, std::chrono::seconds Config::*,
               std::optional<std::chrono::seconds> Config::*>
      field;
  long min;
  long max;
  std::string_view unit;
  std::optional<long> default_value;
};

// A secret given as a value, else read from the file its twin names (`file`, the name of a
// SecretFile setting), else from the service manager's credential `credential`. A value and a
// file together are refused. The secret's text never appears in an error. A secret is never
// built in: its default is none.
struct Secret {
  std::optional<std::string> Config::* field;
  std::string_view file;
  std::string_view credential;
  std::nullopt_t default_value;
};

// The path of the file that holds a secret; it fills nothing itself and is read with the secret.
struct SecretFile {};

// host:port, such as 127.0.0.1:9464 or [::1]:9464.
struct ListenAddress {
  std::optional<metrics::ListenAddress> Config::* field;
  std::nullopt_t default_value;
};

// K/N: this instance's share of the PDAs; none: every PDA.
struct ShardOf {
  std::optional<Shard> Config::* field;
  std::nullopt_t default_value;
};

// "text" or "json"; the default is written as the operator would write it.
struct LogFormatOf {
  LogFormat Config::* field;
  std::string_view default_value;
};

// A directory that exists and that the daemon may write in. Only a directory given is checked,
// so there is no default but none.
struct Directory {
  std::optional<std::filesystem::path> Config::* field;
  std::nullopt_t default_value;
};

// Given on the command line without a value, or by its variable: 1, 0, true or false. Unset, or
// set to the empty string, it keeps its default.
struct Flag {
  bool Config::* field;
  bool default_value;
};

using Reading = std::variant<RequiredText, Text, WholeNumber, Secret, SecretFile, ListenAddress,
                             ShardOf, LogFormatOf, Directory, Flag>;

struct Setting {
  std::string_view name;        // "rpc-url", given as "--rpc-url"
  std::string_view value_name;  // "RPC_URL" in "--rpc-url <RPC_URL>"; empty for a flag
  std::string_view variable;    // "QUILLON_RPC_URL"; an empty value counts as unset
  Reading reading;

  [[nodiscard]] constexpr bool required() const {
    return std::holds_alternative<RequiredText>(reading);
  }
  [[nodiscard]] constexpr bool flag() const { return std::holds_alternative<Flag>(reading); }
};

// "--rpc-url <RPC_URL>", or "--once" for a flag.
[[nodiscard]] inline std::string synopsis(const Setting& setting) {
  std::string text = "--" + std::string(setting.name);
  if (!setting.flag()) text += " <" + std::string(setting.value_name) + ">";
  return text;
}

}  // namespace quillon::setting
