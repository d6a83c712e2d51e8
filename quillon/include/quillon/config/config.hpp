#pragma once

// The daemon's settings, read once at start-up from the command line and the environment.
// Each option, its variable, how its value is read and its default are written once, in the
// table kSettings (setting_table.hpp); `--help`, the usage errors, the defaults of `Config` below
// and the options tables of the README and the operations guide follow it.
//
// An option on the command line wins over its variable. A variable set to the empty string
// counts as unset, so a `.env` template line such as `QUILLON_POCKETBASE_AUTH_TOKEN=` neither
// supplies an empty token nor satisfies a required setting. A value given on the command line
// is used exactly as written, even when empty. Values are never trimmed; only whole numbers
// (within their range), the metrics address, the shard and the state directory (which must
// exist and be writable) and the log format are checked here: a value out of range, an address
// that is not host:port, a shard that is not K/N or a log format other than text or json is a
// usage error. The flags take no value on the
// command line; their variables take 1, 0, true or false.
//
// The tokens and the password may also come from a file: its whole content less one trailing LF
// or CRLF. Given neither as a value nor as a file, each is read from the service manager's
// credentials (in $CREDENTIALS_DIRECTORY, under the name the table gives) when present there. A
// value and a file for the same secret, a file that cannot be read, or one that is empty is a
// usage error that names the file.
//
// The tokens and the password are secrets: no text produced here (help, errors) contains them.

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "quillon/config/environment.hpp"
#include "quillon/cycle/shard.hpp"
#include "quillon/logging/log_format.hpp"
#include "quillon/metrics/listen_address.hpp"

namespace quillon {

// Why parsing ends the process instead of yielding a `Config`.
struct ParseExit {
  // 0 after `--help` (the text goes to standard output); 2 for a usage error (standard error).
  int status;
  std::string text;

  friend bool operator==(const ParseExit&, const ParseExit&) = default;
};

struct Config;

namespace setting {

// The default that the setting table gives `field`. Defined beside the table's reader for each
// type of field the table fills.
template <typename T>
[[nodiscard]] T default_of(T Config::* field);

}  // namespace setting

// Each setting's member starts from its default in the setting table.
struct Config {
  std::string rpc_url;
  std::string runner_base_url;
  std::string pocketbase_base_url;
  std::string pocketbase_collection;
  std::optional<std::string> pocketbase_auth_token =
      setting::default_of(&Config::pocketbase_auth_token);
  std::optional<std::string> pocketbase_superuser_email =
      setting::default_of(&Config::pocketbase_superuser_email);
  std::optional<std::string> pocketbase_superuser_password =
      setting::default_of(&Config::pocketbase_superuser_password);
  // Total time limit of every PocketBase request.
  std::chrono::seconds pocketbase_timeout = setting::default_of(&Config::pocketbase_timeout);
  // Total time limit of a runner request; none: a runner request may take as long as a sweep.
  std::optional<std::chrono::seconds> runner_timeout = setting::default_of(&Config::runner_timeout);
  // How many PDAs of a cycle are in hand at once.
  int concurrency = setting::default_of(&Config::concurrency);
  // Where the metrics endpoint listens; none: nothing listens.
  std::optional<metrics::ListenAddress> metrics_listen =
      setting::default_of(&Config::metrics_listen);
  // The longest time without progress that /livez and /healthz accept.
  std::chrono::seconds stall_limit = setting::default_of(&Config::stall_limit);
  // How many PDAs' records are read with one list request ahead of their handling; 1 reads each
  // alone.
  int lookup_batch = setting::default_of(&Config::lookup_batch);
  // This instance's share of the PDAs; none: every PDA.
  std::optional<Shard> shard = setting::default_of(&Config::shard);
  // One cycle without the pause, then the end, with a status that tells whether it failed.
  bool once = setting::default_of(&Config::once);
  // Logs in, reads and looks up as usual, and sends nothing that changes anything.
  bool dry_run = setting::default_of(&Config::dry_run);
  // Where the post journal is kept; none: answered posts whose record has not landed are kept in
  // memory only.
  std::optional<std::filesystem::path> state_dir = setting::default_of(&Config::state_dir);
  // Discovery asks the chain node for the deposit requests' addresses without their data.
  bool addresses_only = setting::default_of(&Config::addresses_only);
  // Each cycle first reads every record posted within the window, in pages, and looks up only
  // the PDAs it does not find there.
  bool recent_records = setting::default_of(&Config::recent_records);
  // The most a chain node's reply may hold once decoded, in MiB: a reply that inflates past it
  // is not read further and the discovery fails.
  int rpc_reply_limit_mib = setting::default_of(&Config::rpc_reply_limit_mib);
  // Sent to the runner only, as "Authorization: Bearer <token>"; none: the runner's requests
  // carry no such header.
  std::optional<std::string> runner_auth_token = setting::default_of(&Config::runner_auth_token);
  // How each log line is written.
  LogFormat log_format = setting::default_of(&Config::log_format);

  // Parses the process arguments and environment. Returns only with a complete `Config`: on
  // `--help` or a usage error it prints the text of the ParseExit and exits with its status.
  [[nodiscard]] static Config parse(int argc, char** argv);

  // The same decision without printing or exiting. `args` excludes the program name.
  [[nodiscard]] static std::expected<Config, ParseExit> try_parse(std::span<const std::string> args,
                                                                  const EnvLookup& env);

  friend bool operator==(const Config&, const Config&) = default;
};

}  // namespace quillon
