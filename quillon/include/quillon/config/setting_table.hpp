#pragma once

// Every setting of the daemon, once, with its default: the last member of each row's kind, kNone
// where the setting holds nothing unless given. The help lists them in this order, and the usage
// line names the required ones in it; errors are found in it too (see config.cpp). `Config`'s
// members start from these defaults, and the README's and the operations guide's tables show
// them (setting_tables.hpp).

#include <array>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string_view>
#include <variant>

#include "quillon/config/config.hpp"
#include "quillon/config/setting.hpp"
#include "quillon/metrics/health.hpp"

namespace quillon {

inline constexpr std::array<setting::Setting, 25> kSettings{{
    {"rpc-url", "RPC_URL", "QUILLON_RPC_URL", setting::RequiredText{&Config::rpc_url}},
    {"runner-base-url", "RUNNER_BASE_URL", "QUILLON_RUNNER_BASE_URL",
     setting::RequiredText{&Config::runner_base_url}},
    {"pocketbase-base-url", "POCKETBASE_BASE_URL", "QUILLON_POCKETBASE_BASE_URL",
     setting::RequiredText{&Config::pocketbase_base_url}},
    {"pocketbase-collection", "POCKETBASE_COLLECTION", "QUILLON_POCKETBASE_COLLECTION",
     setting::RequiredText{&Config::pocketbase_collection}},
    {"pocketbase-auth-token", "POCKETBASE_AUTH_TOKEN", "QUILLON_POCKETBASE_AUTH_TOKEN",
     setting::Secret{&Config::pocketbase_auth_token, "pocketbase-auth-token-file",
                     "pocketbase-auth-token", setting::kNone}},
    {"pocketbase-superuser-email", "POCKETBASE_SUPERUSER_EMAIL",
     "QUILLON_POCKETBASE_SUPERUSER_EMAIL",
     setting::Text{&Config::pocketbase_superuser_email, setting::kNone}},
    {"pocketbase-superuser-password", "POCKETBASE_SUPERUSER_PASSWORD",
     "QUILLON_POCKETBASE_SUPERUSER_PASSWORD",
     setting::Secret{&Config::pocketbase_superuser_password, "pocketbase-superuser-password-file",
                     "pocketbase-superuser-password", setting::kNone}},
    {"pocketbase-timeout", "SECONDS", "QUILLON_POCKETBASE_TIMEOUT",
     setting::WholeNumber{&Config::pocketbase_timeout, 1, 3600, "whole seconds", 60}},
    {"runner-timeout", "SECONDS", "QUILLON_RUNNER_TIMEOUT",
     setting::WholeNumber{&Config::runner_timeout, 1, 86400, "whole seconds", setting::kNone}},
    {"concurrency", "N", "QUILLON_CONCURRENCY",
     setting::WholeNumber{&Config::concurrency, 1, 256, "a whole number", 1}},
    {"metrics-listen", "ADDR:PORT", "QUILLON_METRICS_LISTEN",
     setting::ListenAddress{&Config::metrics_listen, setting::kNone}},
    {"stall-limit", "SECONDS", "QUILLON_STALL_LIMIT",
     setting::WholeNumber{&Config::stall_limit, 60, 86400, "whole seconds",
                          metrics::kDefaultStallLimit.count()}},
    {"pocketbase-auth-token-file", "PATH", "QUILLON_POCKETBASE_AUTH_TOKEN_FILE",
     setting::SecretFile{}},
    {"pocketbase-superuser-password-file", "PATH", "QUILLON_POCKETBASE_SUPERUSER_PASSWORD_FILE",
     setting::SecretFile{}},
    {"lookup-batch", "N", "QUILLON_LOOKUP_BATCH",
     setting::WholeNumber{&Config::lookup_batch, 1, 500, "a whole number", 1}},
    {"shard", "K/N", "QUILLON_SHARD", setting::ShardOf{&Config::shard, setting::kNone}},
    {"state-dir", "DIR", "QUILLON_STATE_DIR",
     setting::Directory{&Config::state_dir, setting::kNone}},
    {"once", "", "QUILLON_ONCE", setting::Flag{&Config::once, false}},
    {"dry-run", "", "QUILLON_DRY_RUN", setting::Flag{&Config::dry_run, false}},
    {"addresses-only", "", "QUILLON_ADDRESSES_ONLY", setting::Flag{&Config::addresses_only, false}},
    {"recent-records", "", "QUILLON_RECENT_RECORDS", setting::Flag{&Config::recent_records, false}},
    {"rpc-reply-limit-mib", "MIB", "QUILLON_RPC_REPLY_LIMIT_MIB",
     setting::WholeNumber{&Config::rpc_reply_limit_mib, 1, 65536, "a whole number of MiB", 1024}},
    {"runner-auth-token", "RUNNER_AUTH_TOKEN", "QUILLON_RUNNER_AUTH_TOKEN",
     setting::Secret{&Config::runner_auth_token, "runner-auth-token-file", "runner-auth-token",
                     setting::kNone}},
    {"runner-auth-token-file", "PATH", "QUILLON_RUNNER_AUTH_TOKEN_FILE", setting::SecretFile{}},
    {"log-format", "FORMAT", "QUILLON_LOG_FORMAT",
     setting::LogFormatOf{&Config::log_format, "text"}},
}};

// The position of the setting named `name` in kSettings; kSettings.size() when there is none.
[[nodiscard]] constexpr std::size_t setting_index(std::string_view name) {
  std::size_t i = 0;
  while (i < kSettings.size() && kSettings[i].name != name)
    ++i;
  return i;
}

// Each secret's file twin is a SecretFile setting of the table.
static_assert([] {
  for (const setting::Setting& s : kSettings) {
    const auto* secret = std::get_if<setting::Secret>(&s.reading);
    if (secret == nullptr) continue;
    const std::size_t file = setting_index(secret->file);
    if (file == kSettings.size() ||
        !std::holds_alternative<setting::SecretFile>(kSettings[file].reading)) {
      return false;
    }
  }
  return true;
}());

// Each whole number's default lies in its range, and only a field that may hold nothing has
// none; each log format's default is a log format.
static_assert([] {
  for (const setting::Setting& s : kSettings) {
    if (const auto* number = std::get_if<setting::WholeNumber>(&s.reading)) {
      if (!number->default_value) {
        if (!std::holds_alternative<std::optional<std::chrono::seconds> Config::*>(number->field))
          return false;
      } else if (*number->default_value < number->min || *number->default_value > number->max) {
        return false;
      }
    }
    const auto* format = std::get_if<setting::LogFormatOf>(&s.reading);
    if (format != nullptr && !parse_log_format(format->default_value)) return false;
  }
  return true;
}());

}  // namespace quillon
