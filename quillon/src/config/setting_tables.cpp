#include "quillon/config/setting_tables.hpp"

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "quillon/config/setting_table.hpp"
#include "setting_descriptions.hpp"

namespace quillon::setting {
namespace {

// A default as the tables write it.
std::string text_of(std::nullopt_t) {
  return "none";
}
std::string text_of(bool flag) {
  return flag ? "true" : "false";
}
std::string text_of(std::string_view text) {
  return std::string(text);
}
std::string text_of(std::optional<long> number) {
  return number ? std::to_string(*number) : "none";
}

// A whole number's range, or a shard's N: "1..3600" in the README, "1 to 3600" in the guide,
// where `to` joins the bounds.
std::string range_text(const Setting& setting, std::string_view to) {
  const auto* number = std::get_if<WholeNumber>(&setting.reading);
  const long min = number != nullptr ? number->min : 1;
  const long max = number != nullptr ? number->max : Shard::kMaxCount;
  return std::to_string(min) + std::string(to) + std::to_string(max);
}

// The description's text with "{range}" and "{default}" filled in from the row, after "required"
// for a required setting.
std::string filled(const Description& description, std::string_view to) {
  const Setting& setting = kSettings[setting_index(description.setting)];
  std::string text;
  if (setting.required()) text = description.text.empty() ? "required" : "required: ";
  for (std::string_view rest = description.text; !rest.empty();) {
    const std::size_t brace = rest.find('{');
    text += rest.substr(0, brace);
    if (brace == std::string_view::npos) break;
    rest.remove_prefix(brace);
    if (rest.starts_with("{range}")) {
      text += range_text(setting, to);
      rest.remove_prefix(std::string_view("{range}").size());
    } else {
      text += *default_text(setting);
      rest.remove_prefix(std::string_view("{default}").size());
    }
  }
  return text;
}

std::string code(std::string_view text) {
  return "`" + std::string(text) + "`";
}

// "| a | b | c |", an empty cell as "| |".
std::string line(std::initializer_list<std::string> cells) {
  std::string text;
  for (const std::string& cell : cells)
    text += cell.empty() ? "| " : "| " + cell + " ";
  return text + "|\n";
}

}  // namespace

std::optional<std::string> default_text(const Setting& setting) {
  if (!has_default(setting)) return std::nullopt;
  return std::visit(
      [](const auto& kind) -> std::optional<std::string> {
        if constexpr (requires { kind.default_value; }) {
          return text_of(kind.default_value);
        } else {
          return std::nullopt;
        }
      },
      setting.reading);
}

std::string readme_options_table() {
  std::string table = "| Option | Environment variable | |\n|---|---|---|\n";
  for (const Description& description : kReadmeDescriptions) {
    const Setting& setting = kSettings[setting_index(description.setting)];
    table += line({code(synopsis(setting)), code(setting.variable), filled(description, "..")});
  }
  return table;
}

std::string guide_settings_table() {
  std::string table = "| Variable | Option | |\n|---|---|---|\n";
  for (const Description& description : kGuideDescriptions) {
    const Setting& setting = kSettings[setting_index(description.setting)];
    table += line({code(setting.variable), code("--" + std::string(setting.name)),
                   filled(description, " to ")});
  }
  for (const OtherVariable& other : kGuideOtherVariables)
    table += line({code(other.variable), "", std::string(other.text)});
  return table;
}

}  // namespace quillon::setting
