#pragma once

// The words of the README's options table and of the operations guide's settings table, one text
// per setting in each table's order (setting_tables.cpp makes the tables). Everything a table
// shows that the setting table knows comes from the setting table: the option, its variable,
// "required", and in a text "{range}" for the setting's range and "{default}" for its default.

#include <algorithm>
#include <array>
#include <string_view>
#include <variant>

#include "quillon/config/setting.hpp"
#include "quillon/config/setting_table.hpp"

namespace quillon::setting {

struct Description {
  std::string_view setting;  // the setting's name, as in kSettings
  std::string_view text;     // after "required: " for a required setting; may be empty
};

// A variable of the guide's table that is read outside the setting table.
struct OtherVariable {
  std::string_view variable;
  std::string_view text;
};

// A whole number's range, or the N of a shard's K/N.
[[nodiscard]] constexpr bool has_range(const Setting& setting) {
  return std::holds_alternative<WholeNumber>(setting.reading) ||
         std::holds_alternative<ShardOf>(setting.reading);
}

// Every setting but a required one and a secret's file has a default, if only none.
[[nodiscard]] constexpr bool has_default(const Setting& setting) {
  return !setting.required() && !std::holds_alternative<SecretFile>(setting.reading);
}

// The README's options table, | `--option <VALUE>` | `VARIABLE` | text |.
inline constexpr std::array<Description, kSettings.size()> kReadmeDescriptions{{
    {"rpc-url", "chain JSON-RPC endpoint"},
    {"runner-base-url", "the runner's base URL"},
    {"pocketbase-base-url", ""},
    {"pocketbase-collection", "the collection of post records"},
    {"pocketbase-auth-token", "a ready superuser token"},
    {"pocketbase-superuser-email", "login, and token renewal"},
    {"pocketbase-superuser-password", ""},
    {"pocketbase-timeout", "limit of every PocketBase request, {range}, default {default}"},
    {"runner-timeout", "limit of a runner request, {range}, default {default}"},
    {"concurrency", "deposit requests in hand at once, {range}, default {default}"},
    {"metrics-listen",
     "where the metrics endpoint listens, default {default} (the package's environment file: "
     "`127.0.0.1:19464`)"},
    {"stall-limit",
     "the longest time without progress before `/livez` and `/healthz` answer 503, {range}, "
     "default {default}"},
    {"pocketbase-auth-token-file", "the token from a file, in place of the value"},
    {"pocketbase-superuser-password-file", "the password from a file, in place of the value"},
    {"lookup-batch",
     "post records read ahead together, {range}, default {default} (each read alone)"},
    {"shard", "handle only shard K of N instances (N {range}, K 0..N-1), default every PDA"},
    {"once", "one cycle, then exit (the variable: `1`, `0`, `true` or `false`)"},
    {"dry-run",
     "look up as usual, change nothing: log `Would sweep <PDA>` (`1`, `0`, `true` or `false`)"},
    {"state-dir",
     "keep answered posts in a journal there until their record lands, default {default} (in "
     "memory only)"},
    {"addresses-only",
     "discovery asks the node for no account data, only the addresses (`1`, `0`, `true` or "
     "`false`)"},
    {"recent-records",
     "read the records posted within 4 hours in pages first, and look up only the other PDAs (`1`, "
     "`0`, `true` or `false`)"},
    {"rpc-reply-limit-mib",
     "the most a chain node's reply may hold once decoded, in MiB, {range}, default {default}; a "
     "larger one fails the discovery"},
    {"runner-auth-token",
     "a token sent to the runner only, as `Authorization: Bearer <token>`, default {default}"},
    {"runner-auth-token-file", "the runner token from a file, in place of the value"},
    {"log-format", "how log lines are written: `{default}` (default) or `json`, one object a line"},
}};

// The operations guide's settings table, | `VARIABLE` | `--option` | text |, then the variables
// read outside the setting table.
inline constexpr std::array<Description, kSettings.size()> kGuideDescriptions{{
    {"rpc-url", "the chain node's JSON-RPC URL"},
    {"runner-base-url", "the runner's base URL; requests go to `<base>/sweep-deposit`"},
    {"pocketbase-base-url", "PocketBase's base URL, e.g. `http://127.0.0.1:8090`"},
    {"pocketbase-collection", "the collection of post records"},
    {"pocketbase-superuser-email",
     "a PocketBase superuser's e-mail, for the login and its renewal"},
    {"pocketbase-superuser-password", "that superuser's password (secret)"},
    {"pocketbase-auth-token", "a ready superuser token (secret)"},
    {"pocketbase-superuser-password-file",
     "a file that holds the password, in place of the variable; see [Secrets in "
     "files](#secrets-in-files-and-systemd-credentials)"},
    {"pocketbase-auth-token-file", "a file that holds the token, in place of the variable"},
    {"pocketbase-timeout",
     "whole seconds, {range}, default {default}: the time limit of every PocketBase request"},
    {"runner-timeout",
     "whole seconds, {range}, default {default}: the time limit of a runner request; see [Time "
     "limits](#time-limits)"},
    {"concurrency",
     "{range}, default {default}: how many deposit requests are in hand at once; see [Large "
     "deposit sets](#large-deposit-sets)"},
    {"lookup-batch",
     "{range}, default {default}: how many deposit requests' records are read ahead together; see "
     "[Large deposit sets](#large-deposit-sets)"},
    {"shard",
     "`K/N`: handle only this instance's share of N; unset: every deposit request. See [Several "
     "instances](#several-instances)"},
    {"metrics-listen",
     "where the metrics endpoint listens, e.g. `127.0.0.1:19464` (the package's environment file "
     "sets that); unset: no endpoint. See [Metrics and health](#metrics-and-health)"},
    {"stall-limit",
     "whole seconds, {range}, default {default}: the longest time without progress before `/livez` "
     "and `/healthz` answer 503; see [The health checks](#the-health-checks)"},
    {"once",
     "`1`, `0`, `true` or `false`, default {default}: run one cycle and exit; see [One cycle and a "
     "dry run](#one-cycle-and-a-dry-run)"},
    {"dry-run",
     "`1`, `0`, `true` or `false`, default {default}: read and look up as usual, change nothing"},
    {"state-dir",
     "an existing, writable directory, default {default}: where the post journal is kept; see [The "
     "post journal](#the-post-journal)"},
    {"addresses-only",
     "`1`, `0`, `true` or `false`, default {default}: discovery asks the chain node for the "
     "addresses without the account data; see [Addresses-only "
     "discovery](#addresses-only-discovery)"},
    {"recent-records",
     "`1`, `0`, `true` or `false`, default {default}: each cycle reads the records posted within 4 "
     "hours in pages, and looks up only the deposit requests it does not find there; see [Reading "
     "the recent records in pages](#reading-the-recent-records-in-pages-quillon_recent_records)"},
    {"rpc-reply-limit-mib",
     "MiB, {range}, default {default}: the most a chain node's reply may hold once decoded; a "
     "larger one fails the discovery. See [Security](#security)"},
    {"runner-auth-token",
     "a token sent to the runner only, as `Authorization: Bearer <token>` (secret); unset: no such "
     "header"},
    {"runner-auth-token-file", "a file that holds the runner token, in place of the variable"},
    {"log-format",
     "`text` or `json`, default `{default}`: how each log line is written; see [JSON "
     "lines](#json-lines-quillon_log_format)"},
}};

inline constexpr std::array<OtherVariable, 2> kGuideOtherVariables{{
    {"QUILLON_LOG", "which log lines are written; see [The log](#the-log)"},
    {"NO_COLOR", "any non-empty value turns colour codes off (the unit sets `NO_COLOR=1`)"},
}};

// Each table describes every setting once, and asks in its texts only for a range or a default
// its setting has.
[[nodiscard]] constexpr bool describes_each_setting_once(
    const std::array<Description, kSettings.size()>& descriptions) {
  for (const Description& description : descriptions) {
    const std::size_t index = setting_index(description.setting);
    if (index == kSettings.size()) return false;
    if (std::ranges::count(descriptions, description.setting, &Description::setting) != 1)
      return false;
    const Setting& setting = kSettings[index];
    for (std::size_t brace = description.text.find('{'); brace != std::string_view::npos;
         brace = description.text.find('{', brace + 1)) {
      const std::string_view rest = description.text.substr(brace);
      if (rest.starts_with("{range}") ? !has_range(setting)
                                      : !rest.starts_with("{default}") || !has_default(setting))
        return false;
    }
  }
  return true;
}
static_assert(describes_each_setting_once(kReadmeDescriptions));
static_assert(describes_each_setting_once(kGuideDescriptions));

}  // namespace quillon::setting
