#pragma once

// What one of the daemon's settings is: its names on the command line and in the environment,
// the `Config` field it fills, and how its text is read. The settings themselves are the table
// in setting_table.hpp; the parser, the help and the errors are made from it.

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

// Text used exactly as written; the daemon does not start without it.
struct RequiredText {
  std::string Config::* field;
};

// Text used exactly as written, or nothing.
struct Text {
  std::optional<std::string> Config::* field;
};

// Decimal digits only, from `min` to `max`. `unit` says what the number counts in the range
// error: "--concurrency <N> takes a whole number from 1 to 256".
struct WholeNumber {
  std::variant<int Config::*, std::chrono::seconds Config::*,
               std::optional<std::chrono::seconds> Config::*>
      field;
  long min;
  long max;
  std::string_view unit;
};

// A secret given as a value, else read from the file its twin names (`file`, the name of a
// SecretFile setting), else from the service manager's credential `credential`. A value and a
// file together are refused. The secret's text never appears in an error.
struct Secret {
  std::optional<std::string> Config::* field;
  std::string_view file;
  std::string_view credential;
};

// The path of the file that holds a secret; it fills nothing itself and is read with the secret.
struct SecretFile {};

// host:port, such as 127.0.0.1:9464 or [::1]:9464.
struct ListenAddress {
  std::optional<metrics::ListenAddress> Config::* field;
};

// K/N: this instance's share of the PDAs.
struct ShardOf {
  std::optional<Shard> Config::* field;
};

// "text" or "json".
struct LogFormatOf {
  LogFormat Config::* field;
};

// A directory that exists and that the daemon may write in.
struct Directory {
  std::optional<std::filesystem::path> Config::* field;
};

// Given on the command line without a value, or by its variable: 1, 0, true or false.
struct Flag {
  bool Config::* field;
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
