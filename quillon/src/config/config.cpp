#include "quillon/config/config.hpp"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <ranges>
#include <string_view>
#include <utility>
#include <vector>

#include "quillon/config/setting.hpp"
#include "quillon/config/setting_reader.hpp"
#include "quillon/config/setting_table.hpp"

namespace quillon {
namespace {

using setting::Setting;

constexpr std::string_view kProgram = "quillon";

std::string usage_line() {
  std::string usage = "Usage: " + std::string(kProgram) + " [OPTIONS]";
  for (const Setting& s : kSettings) {
    if (s.required()) usage += " " + setting::synopsis(s);
  }
  return usage;
}

// The usage line names the required options, which CLI11's own usage line leaves out.
class Formatter final : public CLI::Formatter {
 public:
  std::string make_usage(const CLI::App*, std::string) const override {
    return usage_line() + "\n";
  }
};

ParseExit usage_error(std::string_view message) {
  return ParseExit{.status = 2,
                   .text = "error: " + std::string(message) + "\n\n" + usage_line() +
                           "\n\nFor more information, try '--help'.\n"};
}

// CLI11 quotes stray arguments back; one of them may be a secret whose option name was
// mistyped ("--pocketbase-auth-tokn SECRET"). Name only what looks like an option, and only
// up to an "=".
ParseExit unexpected_arguments(const std::vector<std::string>& arguments) {
  for (const std::string& argument : arguments) {
    if (argument.starts_with('-')) {
      return usage_error("unexpected argument '" + argument.substr(0, argument.find('=')) +
                         "' found");
    }
  }
  return usage_error("unexpected value found; every value follows the option it belongs to");
}

// CLI11 pads the option column even where an option has no description to follow.
std::string without_trailing_blanks(std::string_view text) {
  std::string result;
  for (const auto line : std::views::split(text, '\n')) {
    std::string_view view(line.begin(), line.end());
    view = view.substr(0, view.find_last_not_of(' ') + 1);
    result.append(view).push_back('\n');
  }
  result.pop_back();  // split yields one piece after the last newline
  return result;
}

}  // namespace

std::expected<Config, ParseExit> Config::try_parse(std::span<const std::string> args,
                                                   const EnvLookup& env) {
  std::array<std::string, kSettings.size()> values;
  std::array<bool, kSettings.size()> flags{};
  std::array<CLI::Option*, kSettings.size()> options{};

  CLI::App app{"", std::string(kProgram)};
  app.formatter(std::make_shared<Formatter>());
  for (std::size_t i = 0; i < kSettings.size(); ++i) {
    const Setting& s = kSettings[i];
    const std::string name = "--" + std::string(s.name);
    // The variable is shown in the help, but looked up through `env`, not by CLI11.
    const std::string env_text = "(env: " + std::string(s.variable) + ")";
    if (s.flag()) {
      options[i] = app.add_flag(name, flags[i])->option_text(env_text);
    } else {
      options[i] = app.add_option(name, values[i])
                       ->type_name(std::string(s.value_name))
                       ->option_text("<" + std::string(s.value_name) + "> " + env_text);
    }
  }
  // CLI11 would take "--once=true" (or "=false") as a value; a flag has none.
  for (const std::string& arg : args) {
    for (const Setting& s : kSettings) {
      if (s.flag() && arg.starts_with(setting::synopsis(s) + "="))
        return std::unexpected(usage_error(setting::synopsis(s) + " takes no value"));
    }
  }

  try {
    // CLI11 takes the arguments last one first.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    return std::unexpected(ParseExit{.status = 0, .text = without_trailing_blanks(app.help())});
  } catch (const CLI::ExtrasError&) {
    return std::unexpected(unexpected_arguments(app.remaining()));
  } catch (const CLI::Error& e) {
    return std::unexpected(usage_error(e.what()));
  }

  setting::Supplied supplied;
  std::string missing;
  for (std::size_t i = 0; i < kSettings.size(); ++i) {
    const Setting& s = kSettings[i];
    if (s.flag()) {
      supplied.flag[i] = options[i]->count() > 0;
    } else if (options[i]->count() > 0) {
      supplied.text[i] = std::move(values[i]);
    } else if (std::optional<std::string> value = env(std::string(s.variable));
               value && !value->empty()) {
      supplied.text[i] = std::move(value);
    } else if (s.required()) {
      missing += "\n  " + setting::synopsis(s);
    }
  }
  if (!missing.empty()) {
    return std::unexpected(
        usage_error("the following required arguments were not provided:" + missing));
  }

  std::expected<Config, std::string> config = setting::read_settings(std::move(supplied), env);
  if (!config) return std::unexpected(usage_error(config.error()));
  return std::move(*config);
}

Config Config::parse(int argc, char** argv) {
  const std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
  std::expected<Config, ParseExit> config = try_parse(args, process_environment());
  if (config) return std::move(*config);
  std::FILE* stream = config.error().status == 0 ? stdout : stderr;
  std::fputs(config.error().text.c_str(), stream);
  std::fflush(stream);
  std::exit(config.error().status);
}

}  // namespace quillon
