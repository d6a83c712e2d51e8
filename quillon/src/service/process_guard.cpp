#include "quillon/service/process_guard.hpp"

#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <span>
#include <string_view>
#include <variant>

#include "http/url.hpp"
#include "quillon/config/setting_table.hpp"

extern char** environ;

namespace quillon {
namespace {

// Every "name=value" entry of the environment for `name`, as the memory that holds it.
std::vector<std::span<char>> entries_of(std::string_view name) {
  std::vector<std::span<char>> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    if (text.size() > name.size() && text.starts_with(name) && text[name.size()] == '=')
      entries.emplace_back(*entry, text.size());
  }
  return entries;
}

// The setting `name`, "--name" or "--name=value", was given among `args`.
bool given_in(std::span<const std::string> args, std::string_view name) {
  for (const std::string& arg : args) {
    const std::string_view text(arg);
    if (!text.starts_with("--") || !text.substr(2).starts_with(name)) continue;
    const std::string_view rest = text.substr(2 + name.size());
    if (rest.empty() || rest.starts_with('=')) return true;
  }
  return false;
}

// The warning that `what` crosses the network in clear to `url`.
std::string sent_in_clear(std::string_view what, const std::string& url) {
  return std::string(what) + " will be sent unencrypted: " + http::redact_url(url) +
         " is plain http to a host other than this machine; use https unless every network on "
         "the way is trusted";
}

}  // namespace

void restrict_process() {
  ::umask(077);
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

void remove_secret_variables() {
  for (const setting::Setting& s : kSettings) {
    if (!std::holds_alternative<setting::Secret>(s.reading)) continue;
    const std::vector<std::span<char>> entries = entries_of(s.variable);
    ::unsetenv(std::string(s.variable).c_str());
    // Out of the list now; neither glibc nor anyone else reads these bytes again.
    for (const std::span<char> entry : entries)
      std::memset(entry.data(), 0, entry.size());
  }
}

std::vector<std::string> secret_exposure_warnings(const Config& config,
                                                  std::span<const std::string> args) {
  std::vector<std::string> warnings;
  for (const setting::Setting& s : kSettings) {
    const auto* secret = std::get_if<setting::Secret>(&s.reading);
    if (secret == nullptr || !given_in(args, s.name)) continue;
    warnings.push_back("--" + std::string(s.name) +
                       " is given on the command line, where every local user can read it in "
                       "the process list; give it in a file (--" +
                       std::string(secret->file) + "), as the credential " +
                       std::string(secret->credential) + " or in " + std::string(s.variable) +
                       " instead");
  }
  const bool token = config.pocketbase_auth_token.has_value();
  const bool password = config.pocketbase_superuser_password.has_value();
  if ((token || password) && http::is_plain_http_off_loopback(config.pocketbase_base_url)) {
    const std::string what = token && password ? "auth token and superuser password"
                             : token           ? "auth token"
                                               : "superuser password";
    warnings.push_back(sent_in_clear("PocketBase " + what, config.pocketbase_base_url));
  }
  if (config.runner_auth_token && http::is_plain_http_off_loopback(config.runner_base_url))
    warnings.push_back(sent_in_clear("Runner auth token", config.runner_base_url));
  return warnings;
}

}  // namespace quillon
