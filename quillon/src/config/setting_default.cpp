// The defaults of `Config`'s members, as the setting table gives them.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "quillon/config/config.hpp"
#include "quillon/config/setting_table.hpp"
#include "quillon/config/whole_number.hpp"

namespace quillon::setting {
namespace {

template <typename T>
T value_of(std::nullopt_t) {
  return std::nullopt;
}

template <typename T>
T value_of(bool flag) {
  return flag;
}

template <typename T>
T value_of(std::string_view log_format) {
  return *parse_log_format(log_format);  // the table's static check parses it
}

// A whole number's default; none only for a field that may hold nothing (the table's check).
template <typename T>
T value_of(std::optional<long> number) {
  T value{};
  if (number) store_whole_number(value, *number);
  return value;
}

// Whether the variant `Fields` may hold the pointer type `Field`.
template <typename Field, typename Fields>
constexpr bool kMayHold = false;
template <typename Field, typename... Alternatives>
constexpr bool kMayHold<Field, std::variant<Alternatives...>> =
    (std::is_same_v<Field, Alternatives> || ...);

// The default of the row `kind` when it fills `field`; nothing when it fills another one.
template <typename T, typename Kind>
std::optional<T> default_filling(const Kind& kind, T Config::* field) {
  if constexpr (requires { kind.default_value; }) {
    if constexpr (kMayHold<T Config::*, decltype(Kind::field)>) {
      const auto* filled = std::get_if<T Config::*>(&kind.field);
      if (filled != nullptr && *filled == field) return value_of<T>(kind.default_value);
    } else if constexpr (std::is_same_v<decltype(Kind::field), T Config::*>) {
      if (kind.field == field) return value_of<T>(kind.default_value);
    }
  }
  return std::nullopt;
}

}  // namespace

template <typename T>
T default_of(T Config::* field) {
  for (const Setting& s : kSettings) {
    std::optional<T> value =
        std::visit([&](const auto& kind) { return default_filling(kind, field); }, s.reading);
    if (value) return std::move(*value);
  }
  // Only a member that a row fills starts from the table; any other would end the first test
  // that makes a Config.
  std::abort();
}

template std::optional<std::string> default_of(std::optional<std::string> Config::*);
template int default_of(int Config::*);
template std::chrono::seconds default_of(std::chrono::seconds Config::*);
template std::optional<std::chrono::seconds> default_of(
    std::optional<std::chrono::seconds> Config::*);
template std::optional<metrics::ListenAddress> default_of(
    std::optional<metrics::ListenAddress> Config::*);
template std::optional<Shard> default_of(std::optional<Shard> Config::*);
template std::optional<std::filesystem::path> default_of(
    std::optional<std::filesystem::path> Config::*);
template bool default_of(bool Config::*);
template LogFormat default_of(LogFormat Config::*);

}  // namespace quillon::setting
