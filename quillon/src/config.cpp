#include "quillon/config.hpp"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <ranges>
#include <string_view>
#include <utility>
#include <vector>

#include "quillon/file_text.hpp"
#include "quillon/whole_number.hpp"

namespace quillon {
namespace {

struct OptionInfo {
  std::string_view name;
  std::string_view value_name;
  std::string_view variable;
  bool required;
};

// In the order of the `Config` fields.
constexpr std::array<OptionInfo, 16> kOptions{{
    {"rpc-url", "RPC_URL", "QUILLON_RPC_URL", true},
    {"runner-base-url", "RUNNER_BASE_URL", "QUILLON_RUNNER_BASE_URL", true},
    {"pocketbase-base-url", "POCKETBASE_BASE_URL", "QUILLON_POCKETBASE_BASE_URL", true},
    {"pocketbase-collection", "POCKETBASE_COLLECTION", "QUILLON_POCKETBASE_COLLECTION", true},
    {"pocketbase-auth-token", "POCKETBASE_AUTH_TOKEN", "QUILLON_POCKETBASE_AUTH_TOKEN", false},
    {"pocketbase-superuser-email", "POCKETBASE_SUPERUSER_EMAIL",
     "QUILLON_POCKETBASE_SUPERUSER_EMAIL", false},
    {"pocketbase-superuser-password", "POCKETBASE_SUPERUSER_PASSWORD",
     "QUILLON_POCKETBASE_SUPERUSER_PASSWORD", false},
    {"pocketbase-timeout", "SECONDS", "QUILLON_POCKETBASE_TIMEOUT", false},
    {"runner-timeout", "SECONDS", "QUILLON_RUNNER_TIMEOUT", false},
    {"concurrency", "N", "QUILLON_CONCURRENCY", false},
    {"metrics-listen", "ADDR:PORT", "QUILLON_METRICS_LISTEN", false},
    {"pocketbase-auth-token-file", "PATH", "QUILLON_POCKETBASE_AUTH_TOKEN_FILE", false},
    {"pocketbase-superuser-password-file", "PATH", "QUILLON_POCKETBASE_SUPERUSER_PASSWORD_FILE",
     false},
    {"lookup-batch", "N", "QUILLON_LOOKUP_BATCH", false},
    {"shard", "K/N", "QUILLON_SHARD", false},
    {"state-dir", "DIR", "QUILLON_STATE_DIR", false},
}};
constexpr std::size_t kAuthToken = 4;
constexpr std::size_t kSuperuserPassword = 6;
constexpr std::size_t kPocketbaseTimeout = 7;
constexpr std::size_t kRunnerTimeout = 8;
constexpr std::size_t kConcurrency = 9;
constexpr std::size_t kMetricsListen = 10;
constexpr std::size_t kAuthTokenFile = 11;
constexpr std::size_t kSuperuserPasswordFile = 12;
constexpr std::size_t kLookupBatch = 13;
constexpr std::size_t kShard = 14;
constexpr std::size_t kStateDir = 15;
constexpr long kMaxLookupBatch = 500;

struct FlagSpec {
  std::string_view name;
  std::string_view variable;
};

constexpr std::array<FlagSpec, 4> kFlags{{
    {"once", "QUILLON_ONCE"},
    {"dry-run", "QUILLON_DRY_RUN"},
    {"addresses-only", "QUILLON_ADDRESSES_ONLY"},
    {"recent-records", "QUILLON_RECENT_RECORDS"},
}};
constexpr std::size_t kOnce = 0;
constexpr std::size_t kDryRun = 1;
constexpr std::size_t kAddressesOnly = 2;
constexpr std::size_t kRecentRecords = 3;

// The secrets that may come from a file, and their names among the service manager's
// credentials.
struct SecretSource {
  std::size_t value;
  std::size_t file;
  std::string_view credential;
};
constexpr SecretSource kAuthTokenSecret{kAuthToken, kAuthTokenFile, "pocketbase-auth-token"};
constexpr SecretSource kSuperuserPasswordSecret{kSuperuserPassword, kSuperuserPasswordFile,
                                                "pocketbase-superuser-password"};
constexpr const char* kCredentialsDirectory = "CREDENTIALS_DIRECTORY";

constexpr std::string_view kProgram = "quillon";

// "--rpc-url <RPC_URL>"
std::string synopsis(const OptionInfo& option) {
  return "--" + std::string(option.name) + " <" + std::string(option.value_name) + ">";
}

std::string usage_line() {
  std::string usage = "Usage: " + std::string(kProgram) + " [OPTIONS]";
  for (const OptionInfo& option : kOptions) {
    if (option.required) usage += " " + synopsis(option);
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

std::expected<long, ParseExit> whole_option(std::size_t option, const std::string& text, long min,
                                            long max, std::string_view unit) {
  if (auto value = whole_number(text, min, max)) return *value;
  return std::unexpected(usage_error(synopsis(kOptions[option]) + " takes " + std::string(unit) +
                                     " from " + std::to_string(min) + " to " +
                                     std::to_string(max)));
}

// A flag's variable: 1, 0, true or false; unset or empty counts as not given.
std::expected<bool, ParseExit> flag_variable(const FlagSpec& flag, const EnvLookup& env) {
  const std::optional<std::string> value = env(std::string(flag.variable));
  if (!value || value->empty() || *value == "0" || *value == "false") return false;
  if (*value == "1" || *value == "true") return true;
  return std::unexpected(usage_error(std::string(flag.variable) + " takes 1, 0, true or false"));
}

// The file's whole content less one trailing LF or CRLF. `what` names the file's origin in the
// errors, which show the path and never the content.
std::expected<std::string, ParseExit> secret_file(const std::filesystem::path& path,
                                                  std::string_view what) {
  std::optional<std::string> text = read_file_text(path);
  if (!text) {
    return std::unexpected(usage_error(std::string(what) + ": cannot read " + path.string()));
  }
  if (text->ends_with('\n')) {
    text->pop_back();
    if (text->ends_with('\r')) text->pop_back();
  }
  if (text->empty()) {
    return std::unexpected(usage_error(std::string(what) + ": " + path.string() + " is empty"));
  }
  return std::move(*text);
}

// The secret from its value, its file, or the service manager's credentials, in that order;
// nothing when none holds it.
std::expected<std::optional<std::string>, ParseExit> secret(
    const SecretSource& source, std::array<std::optional<std::string>, kOptions.size()>& found,
    const EnvLookup& env) {
  const OptionInfo& value = kOptions[source.value];
  const OptionInfo& file = kOptions[source.file];
  if (found[source.value] && found[source.file]) {
    return std::unexpected(usage_error("--" + std::string(value.name) + " and --" +
                                       std::string(file.name) + " " + *found[source.file] +
                                       " are both given; give one of them"));
  }
  if (found[source.value]) return std::move(found[source.value]);
  if (found[source.file]) return secret_file(*found[source.file], "--" + std::string(file.name));
  const std::optional<std::string> directory = env(kCredentialsDirectory);
  if (!directory || directory->empty()) return std::nullopt;
  const std::filesystem::path path = std::filesystem::path(*directory) / source.credential;
  std::error_code missing;
  if (!std::filesystem::exists(path, missing)) return std::nullopt;
  return secret_file(path, "credential " + std::string(source.credential));
}

// A directory the post journal cannot be kept in is a usage error, told before anything starts.
std::expected<std::filesystem::path, ParseExit> state_directory(const std::string& text) {
  const std::string option = synopsis(kOptions[kStateDir]) + " " + text;
  std::error_code error;
  if (!std::filesystem::is_directory(text, error))
    return std::unexpected(usage_error(option + ": no such directory"));
  if (::access(text.c_str(), W_OK | X_OK) != 0)
    return std::unexpected(usage_error(option + ": not writable"));
  return std::filesystem::path(text);
}

}  // namespace

std::expected<Config, ParseExit> Config::try_parse(std::span<const std::string> args,
                                                   const EnvLookup& env) {
  std::array<std::string, kOptions.size()> values;
  std::array<std::optional<std::string>, kOptions.size()> found;

  CLI::App app{"", std::string(kProgram)};
  app.formatter(std::make_shared<Formatter>());
  std::array<CLI::Option*, kOptions.size()> options{};
  for (std::size_t i = 0; i < kOptions.size(); ++i) {
    const OptionInfo& option = kOptions[i];
    // The variable is shown in the help, but looked up here through `env`, not by CLI11.
    options[i] = app.add_option("--" + std::string(option.name), values[i])
                     ->type_name(std::string(option.value_name))
                     ->option_text("<" + std::string(option.value_name) +
                                   "> (env: " + std::string(option.variable) + ")");
  }
  std::array<bool, kFlags.size()> flags{};
  std::array<CLI::Option*, kFlags.size()> flag_options{};
  for (std::size_t i = 0; i < kFlags.size(); ++i) {
    flag_options[i] = app.add_flag("--" + std::string(kFlags[i].name), flags[i])
                          ->option_text("(env: " + std::string(kFlags[i].variable) + ")");
  }
  // CLI11 would take "--once=true" (or "=false") as a value; a flag has none.
  for (const std::string& arg : args) {
    for (const FlagSpec& flag : kFlags) {
      const std::string option = "--" + std::string(flag.name);
      if (arg.starts_with(option + "="))
        return std::unexpected(usage_error(option + " takes no value"));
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

  std::string missing;
  for (std::size_t i = 0; i < kOptions.size(); ++i) {
    if (options[i]->count() > 0) {
      found[i] = std::move(values[i]);
    } else if (std::optional<std::string> value = env(std::string(kOptions[i].variable));
               value && !value->empty()) {
      found[i] = std::move(value);
    } else if (kOptions[i].required) {
      missing += "\n  " + synopsis(kOptions[i]);
    }
  }
  if (!missing.empty()) {
    return std::unexpected(
        usage_error("the following required arguments were not provided:" + missing));
  }

  for (std::size_t i = 0; i < kFlags.size(); ++i) {
    if (flag_options[i]->count() > 0) continue;
    auto value = flag_variable(kFlags[i], env);
    if (!value) return std::unexpected(value.error());
    flags[i] = *value;
  }
  auto auth_token = secret(kAuthTokenSecret, found, env);
  if (!auth_token) return std::unexpected(auth_token.error());
  auto superuser_password = secret(kSuperuserPasswordSecret, found, env);
  if (!superuser_password) return std::unexpected(superuser_password.error());

  Config config{
      .rpc_url = std::move(*found[0]),
      .runner_base_url = std::move(*found[1]),
      .pocketbase_base_url = std::move(*found[2]),
      .pocketbase_collection = std::move(*found[3]),
      .pocketbase_auth_token = std::move(*auth_token),
      .pocketbase_superuser_email = std::move(found[5]),
      .pocketbase_superuser_password = std::move(*superuser_password),
      .once = flags[kOnce],
      .dry_run = flags[kDryRun],
      .addresses_only = flags[kAddressesOnly],
      .recent_records = flags[kRecentRecords],
  };
  if (found[kPocketbaseTimeout]) {
    auto seconds =
        whole_option(kPocketbaseTimeout, *found[kPocketbaseTimeout], 1, 3600, "whole seconds");
    if (!seconds) return std::unexpected(seconds.error());
    config.pocketbase_timeout = std::chrono::seconds(*seconds);
  }
  if (found[kRunnerTimeout]) {
    auto seconds = whole_option(kRunnerTimeout, *found[kRunnerTimeout], 1, 86400, "whole seconds");
    if (!seconds) return std::unexpected(seconds.error());
    config.runner_timeout = std::chrono::seconds(*seconds);
  }
  if (found[kConcurrency]) {
    auto count = whole_option(kConcurrency, *found[kConcurrency], 1, 256, "a whole number");
    if (!count) return std::unexpected(count.error());
    config.concurrency = static_cast<int>(*count);
  }
  if (found[kMetricsListen]) {
    config.metrics_listen = metrics::parse_listen_address(*found[kMetricsListen]);
    if (!config.metrics_listen) {
      return std::unexpected(usage_error(synopsis(kOptions[kMetricsListen]) +
                                         " takes host:port, such as 127.0.0.1:9464 or [::1]:9464"));
    }
  }
  if (found[kLookupBatch]) {
    auto count =
        whole_option(kLookupBatch, *found[kLookupBatch], 1, kMaxLookupBatch, "a whole number");
    if (!count) return std::unexpected(count.error());
    config.lookup_batch = static_cast<int>(*count);
  }
  if (found[kShard]) {
    config.shard = Shard::parse(*found[kShard]);
    if (!config.shard) {
      return std::unexpected(usage_error(synopsis(kOptions[kShard]) + " takes K/N: N from 1 to " +
                                         std::to_string(Shard::kMaxCount) +
                                         " instances, K from 0 to N-1 for this one, such as 0/3"));
    }
  }
  if (found[kStateDir]) {
    auto directory = state_directory(*found[kStateDir]);
    if (!directory) return std::unexpected(directory.error());
    config.state_dir = std::move(*directory);
  }
  return config;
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
