#include "quillon/config/setting_reader.hpp"

#include <unistd.h>

#include <cstddef>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>

#include "quillon/config/file_text.hpp"
#include "quillon/config/whole_number.hpp"

namespace quillon::setting {
namespace {

using Status = std::expected<void, std::string>;

constexpr const char* kCredentialsDirectory = "CREDENTIALS_DIRECTORY";

// See read_settings: the rounds in which settings are read, so that errors come in that order.
enum class Round { kFlags, kSecrets, kValues };

constexpr Round round_of(const Setting& setting) {
  if (setting.flag()) return Round::kFlags;
  if (std::holds_alternative<Secret>(setting.reading)) return Round::kSecrets;
  return Round::kValues;
}

// The file's whole content less one trailing LF or CRLF. `what` names the file's origin in the
// errors, which show the path and never the content.
std::expected<std::string, std::string> secret_file(const std::filesystem::path& path,
                                                    std::string_view what) {
  std::optional<std::string> text = read_file_text(path);
  if (!text) return std::unexpected(std::string(what) + ": cannot read " + path.string());
  if (text->ends_with('\n')) {
    text->pop_back();
    if (text->ends_with('\r')) text->pop_back();
  }
  if (text->empty()) return std::unexpected(std::string(what) + ": " + path.string() + " is empty");
  return std::move(*text);
}

// Reads one setting at a time; each kind of setting has its own `read`.
class Reader {
 public:
  Reader(Supplied supplied, const EnvLookup& env) : supplied_(std::move(supplied)), env_(env) {}

  Status read(std::size_t index, Config& config) {
    return std::visit([&](const auto& kind) { return read(index, kind, config); },
                      kSettings[index].reading);
  }

 private:
  Status read(std::size_t index, const RequiredText& kind, Config& config) {
    config.*kind.field = std::move(*supplied_.text[index]);
    return {};
  }

  Status read(std::size_t index, const Text& kind, Config& config) {
    config.*kind.field = std::move(supplied_.text[index]);
    return {};
  }

  Status read(std::size_t index, const WholeNumber& kind, Config& config) {
    if (!supplied_.text[index]) return {};
    const std::optional<long> number = whole_number(*supplied_.text[index], kind.min, kind.max);
    if (!number) {
      return std::unexpected(synopsis(kSettings[index]) + " takes " + std::string(kind.unit) +
                             " from " + std::to_string(kind.min) + " to " +
                             std::to_string(kind.max));
    }
    std::visit([&](auto field) { store_whole_number(config.*field, *number); }, kind.field);
    return {};
  }

  // The secret from its value, its file, or the service manager's credentials, in that order;
  // nothing when none holds it.
  Status read(std::size_t index, const Secret& kind, Config& config) {
    const std::optional<std::string>& value = supplied_.text[index];
    const std::size_t file_index = setting_index(kind.file);
    const std::optional<std::string>& file = supplied_.text[file_index];
    const std::string file_option = "--" + std::string(kind.file);
    if (value && file) {
      return std::unexpected("--" + std::string(kSettings[index].name) + " and " + file_option +
                             " " + *file + " are both given; give one of them");
    }
    std::expected<std::string, std::string> secret;
    if (value) {
      secret = *value;
    } else if (file) {
      secret = secret_file(*file, file_option);
    } else {
      const std::optional<std::string> directory = env_(kCredentialsDirectory);
      if (!directory || directory->empty()) return {};
      const std::filesystem::path path = std::filesystem::path(*directory) / kind.credential;
      std::error_code missing;
      if (!std::filesystem::exists(path, missing)) return {};
      secret = secret_file(path, "credential " + std::string(kind.credential));
    }
    if (!secret) return std::unexpected(std::move(secret.error()));
    config.*kind.field = std::move(*secret);
    return {};
  }

  // Read with its secret.
  Status read(std::size_t, const SecretFile&, Config&) { return {}; }

  Status read(std::size_t index, const ListenAddress& kind, Config& config) {
    if (!supplied_.text[index]) return {};
    config.*kind.field = metrics::parse_listen_address(*supplied_.text[index]);
    if (config.*kind.field) return {};
    return std::unexpected(synopsis(kSettings[index]) +
                           " takes host:port, such as 127.0.0.1:9464 or [::1]:9464");
  }

  Status read(std::size_t index, const ShardOf& kind, Config& config) {
    if (!supplied_.text[index]) return {};
    config.*kind.field = Shard::parse(*supplied_.text[index]);
    if (config.*kind.field) return {};
    return std::unexpected(synopsis(kSettings[index]) + " takes K/N: N from 1 to " +
                           std::to_string(Shard::kMaxCount) +
                           " instances, K from 0 to N-1 for this one, such as 0/3");
  }

  Status read(std::size_t index, const LogFormatOf& kind, Config& config) {
    if (!supplied_.text[index]) return {};
    const std::optional<LogFormat> format = parse_log_format(*supplied_.text[index]);
    if (!format) return std::unexpected(synopsis(kSettings[index]) + " takes text or json");
    config.*kind.field = *format;
    return {};
  }

  // A directory the post journal cannot be kept in is a usage error, told before anything
  // starts.
  Status read(std::size_t index, const Directory& kind, Config& config) {
    if (!supplied_.text[index]) return {};
    const std::string& text = *supplied_.text[index];
    const std::string option = synopsis(kSettings[index]) + " " + text;
    std::error_code error;
    if (!std::filesystem::is_directory(text, error))
      return std::unexpected(option + ": no such directory");
    if (::access(text.c_str(), W_OK | X_OK) != 0) return std::unexpected(option + ": not writable");
    config.*kind.field = std::filesystem::path(text);
    return {};
  }

  // A flag's variable: 1, 0, true or false; unset or empty counts as not given and keeps the
  // default.
  Status read(std::size_t index, const Flag& kind, Config& config) {
    if (supplied_.flag[index]) {
      config.*kind.field = true;
      return {};
    }
    const std::string variable(kSettings[index].variable);
    const std::optional<std::string> value = env_(variable);
    if (!value || value->empty()) return {};
    if (*value == "0" || *value == "false") {
      config.*kind.field = false;
    } else if (*value == "1" || *value == "true") {
      config.*kind.field = true;
    } else {
      return std::unexpected(variable + " takes 1, 0, true or false");
    }
    return {};
  }

  Supplied supplied_;
  const EnvLookup& env_;
};

}  // namespace

std::expected<Config, std::string> read_settings(Supplied supplied, const EnvLookup& env) {
  Reader reader(std::move(supplied), env);
  Config config;
  for (const Round round : {Round::kFlags, Round::kSecrets, Round::kValues}) {
    for (std::size_t i = 0; i < kSettings.size(); ++i) {
      if (round_of(kSettings[i]) != round) continue;
      if (Status status = reader.read(i, config); !status) {
        return std::unexpected(std::move(status.error()));
      }
    }
  }
  return config;
}

}  // namespace quillon::setting
