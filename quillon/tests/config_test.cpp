#include "quillon/config/config.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fake_environment.hpp"

namespace quillon {
namespace {

using test_support::Env;

std::expected<Config, ParseExit> parse(std::vector<std::string> args, Env env = {}) {
  return Config::try_parse(args, test_support::lookup_in(std::move(env)));
}

const std::vector<std::string> kRequiredArgs = {"--rpc-url",
                                                "http://node:8701",
                                                "--runner-base-url",
                                                "http://runner/",
                                                "--pocketbase-base-url",
                                                "http://pb//",
                                                "--pocketbase-collection",
                                                "deposits"};

const std::string kUsage =
    "Usage: quillon [OPTIONS] --rpc-url <RPC_URL> --runner-base-url <RUNNER_BASE_URL> "
    "--pocketbase-base-url <POCKETBASE_BASE_URL> --pocketbase-collection <POCKETBASE_COLLECTION>";

std::string usage_error(const std::string& message) {
  return "error: " + message + "\n\n" + kUsage + "\n\nFor more information, try '--help'.\n";
}

// The required arguments followed by `args`, with `env`: the usage error `expected` holds, or a
// Config whose `read` gives the value it holds.
template <typename T>
struct SettingCase {
  std::vector<std::string> args;
  Env env;
  std::expected<T, std::string> expected;
};

template <typename T, typename Read>
void expect_settings(const std::vector<SettingCase<T>>& cases, Read read) {
  for (const SettingCase<T>& c : cases) {
    std::vector<std::string> args = kRequiredArgs;
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto config = parse(args, c.env);
    if (!c.expected) {
      EXPECT_EQ(config, std::unexpected(ParseExit{2, usage_error(c.expected.error())}));
      continue;
    }
    ASSERT_TRUE(config) << config.error().text;
    EXPECT_EQ(read(*config), *c.expected);
  }
}

TEST(ConfigTest, TakesEveryOptionFromTheCommandLineExactlyAsWritten) {
  std::vector<std::string> args = kRequiredArgs;
  args.insert(args.end(), {"--pocketbase-auth-token", " tok en ", "--pocketbase-superuser-email",
                           "Admin@Example.COM", "--pocketbase-superuser-password=p=w#d"});
  EXPECT_EQ(parse(args), (Config{.rpc_url = "http://node:8701",
                                 .runner_base_url = "http://runner/",
                                 .pocketbase_base_url = "http://pb//",
                                 .pocketbase_collection = "deposits",
                                 .pocketbase_auth_token = " tok en ",
                                 .pocketbase_superuser_email = "Admin@Example.COM",
                                 .pocketbase_superuser_password = "p=w#d"}));
}

TEST(ConfigTest, TakesEveryOptionFromTheEnvironment) {
  const Env env = {{"QUILLON_RPC_URL", "http://node"},
                   {"QUILLON_RUNNER_BASE_URL", "http://runner"},
                   {"QUILLON_POCKETBASE_BASE_URL", "http://pb"},
                   {"QUILLON_POCKETBASE_COLLECTION", "deposits"},
                   {"QUILLON_POCKETBASE_AUTH_TOKEN", "token"},
                   {"QUILLON_POCKETBASE_SUPERUSER_EMAIL", "admin@example.com"},
                   {"QUILLON_POCKETBASE_SUPERUSER_PASSWORD", "secret"}};
  EXPECT_EQ(parse({}, env), (Config{.rpc_url = "http://node",
                                    .runner_base_url = "http://runner",
                                    .pocketbase_base_url = "http://pb",
                                    .pocketbase_collection = "deposits",
                                    .pocketbase_auth_token = "token",
                                    .pocketbase_superuser_email = "admin@example.com",
                                    .pocketbase_superuser_password = "secret"}));
}

TEST(ConfigTest, CommandLineWinsOverTheEnvironmentOptionByOption) {
  const Env env = {{"QUILLON_RPC_URL", "http://env-node"},
                   {"QUILLON_RUNNER_BASE_URL", "http://env-runner"},
                   {"QUILLON_POCKETBASE_BASE_URL", "http://env-pb"},
                   {"QUILLON_POCKETBASE_COLLECTION", "env-collection"},
                   {"QUILLON_POCKETBASE_AUTH_TOKEN", "env-token"},
                   {"QUILLON_POCKETBASE_SUPERUSER_EMAIL", "env@example.com"}};
  const auto config = parse({"--rpc-url", "http://cli-node", "--pocketbase-auth-token", "cli-token",
                             "--pocketbase-superuser-password", "cli-secret"},
                            env);
  EXPECT_EQ(config, (Config{.rpc_url = "http://cli-node",
                            .runner_base_url = "http://env-runner",
                            .pocketbase_base_url = "http://env-pb",
                            .pocketbase_collection = "env-collection",
                            .pocketbase_auth_token = "cli-token",
                            .pocketbase_superuser_email = "env@example.com",
                            .pocketbase_superuser_password = "cli-secret"}));
}

TEST(ConfigTest, EmptyVariableCountsAsUnsetButEmptyCommandLineValueIsKept) {
  const auto config = parse(kRequiredArgs, {{"QUILLON_POCKETBASE_AUTH_TOKEN", ""},
                                            {"QUILLON_POCKETBASE_SUPERUSER_EMAIL", ""},
                                            {"QUILLON_POCKETBASE_SUPERUSER_PASSWORD", "pw"}});
  ASSERT_TRUE(config.has_value());
  EXPECT_EQ(config->pocketbase_auth_token, std::nullopt);
  EXPECT_EQ(config->pocketbase_superuser_email, std::nullopt);
  EXPECT_EQ(config->pocketbase_superuser_password, "pw");

  std::vector<std::string> args = kRequiredArgs;
  args.insert(args.end(), {"--pocketbase-auth-token", ""});
  EXPECT_EQ(parse(args)->pocketbase_auth_token, "");

  EXPECT_EQ(parse({"--runner-base-url", "r", "--pocketbase-base-url", "p",
                   "--pocketbase-collection", "c"},
                  {{"QUILLON_RPC_URL", ""}}),
            std::unexpected(
                ParseExit{2, usage_error("the following required arguments were not provided:\n"
                                         "  --rpc-url <RPC_URL>")}));
}

TEST(ConfigTest, OptionalSettingsMayAllBeAbsent) {
  const auto config = parse(kRequiredArgs);
  ASSERT_TRUE(config.has_value());
  EXPECT_EQ(config->pocketbase_auth_token, std::nullopt);
  EXPECT_EQ(config->pocketbase_superuser_email, std::nullopt);
  EXPECT_EQ(config->pocketbase_superuser_password, std::nullopt);
}

TEST(ConfigTest, ListsEveryMissingRequiredOptionInOrder) {
  EXPECT_EQ(parse({}), std::unexpected(ParseExit{
                           2, usage_error("the following required arguments were not provided:\n"
                                          "  --rpc-url <RPC_URL>\n"
                                          "  --runner-base-url <RUNNER_BASE_URL>\n"
                                          "  --pocketbase-base-url <POCKETBASE_BASE_URL>\n"
                                          "  --pocketbase-collection <POCKETBASE_COLLECTION>")}));
  EXPECT_EQ(parse({"--pocketbase-collection", "c", "--pocketbase-auth-token", "t"},
                  {{"QUILLON_RUNNER_BASE_URL", "r"}}),
            std::unexpected(
                ParseExit{2, usage_error("the following required arguments were not provided:\n"
                                         "  --rpc-url <RPC_URL>\n"
                                         "  --pocketbase-base-url <POCKETBASE_BASE_URL>")}));
}

TEST(ConfigTest, OtherCommandLineErrorsExitWithStatusTwo) {
  const struct {
    std::vector<std::string> extra;
    std::string message;
  } cases[] = {
      {{"--verbose"}, "unexpected argument '--verbose' found"},
      {{"-r", "x"}, "unexpected argument '-r' found"},
      {{"--rpc-url-typo=x"}, "unexpected argument '--rpc-url-typo' found"},
      {{"stray"}, "unexpected value found; every value follows the option it belongs to"},
      {{"--rpc-url", "again"}, "--rpc-url: At Most 1 required but received 2"},
      {{"--pocketbase-collection"},
       "--pocketbase-collection: 1 required POCKETBASE_COLLECTION missing"},
      {{"--version"}, "unexpected argument '--version' found"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = kRequiredArgs;
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    EXPECT_EQ(parse(args), std::unexpected(ParseExit{2, usage_error(c.message)})) << c.extra[0];
  }
}

// A secret typed after a misspelt option name must not be echoed back.
TEST(ConfigTest, ErrorsNeverRepeatArgumentValues) {
  const std::vector<std::vector<std::string>> cases = {
      {"--pocketbase-auth-tokn", "s3cret"},
      {"--pocketbase-superuser-pasword=s3cret"},
      {"--pocketbase-superuser-password", "pw", "s3cret"},
      {"s3cret"},
      {"--pocketbase-auth-token", "s3cret", "--pocketbase-auth-token", "s3cret"},
      {"--pocketbase-superuser-password=s3cret", "--pocketbase-superuser-password=s3cret"},
  };
  for (const auto& extra : cases) {
    std::vector<std::string> args = kRequiredArgs;
    args.insert(args.end(), extra.begin(), extra.end());
    const auto config = parse(args);
    ASSERT_FALSE(config.has_value()) << extra[0];
    EXPECT_EQ(config.error().status, 2);
    EXPECT_EQ(config.error().text.find("s3cret"), std::string::npos) << config.error().text;
  }
}

TEST(ConfigTest, TimeLimitsAreWholeSecondsInTheirRange) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    Env env;
    std::chrono::seconds pocketbase;             // when accepted
    std::optional<std::chrono::seconds> runner;  // when accepted
    std::optional<std::string> error;            // the usage error instead
  };
  const std::string pocketbase_range =
      "--pocketbase-timeout <SECONDS> takes whole seconds from 1 to 3600";
  const std::string runner_range = "--runner-timeout <SECONDS> takes whole seconds from 1 to 86400";
  const std::vector<Case> cases = {
      {"defaults: 60 s for PocketBase, none for the runner",
       {},
       {},
       std::chrono::seconds(60),
       std::nullopt,
       std::nullopt},
      {"both at their bounds",
       {"--pocketbase-timeout", "3600", "--runner-timeout", "1"},
       {},
       std::chrono::seconds(3600),
       std::chrono::seconds(1),
       std::nullopt},
      {"from the environment",
       {},
       {{"QUILLON_POCKETBASE_TIMEOUT", "1"}, {"QUILLON_RUNNER_TIMEOUT", "86400"}},
       std::chrono::seconds(1),
       std::chrono::seconds(86400),
       std::nullopt},
      {"the command line wins",
       {"--runner-timeout", "5"},
       {{"QUILLON_RUNNER_TIMEOUT", "x"}},
       std::chrono::seconds(60),
       std::chrono::seconds(5),
       std::nullopt},
      {"zero", {"--pocketbase-timeout", "0"}, {}, {}, {}, pocketbase_range},
      {"above the range", {"--pocketbase-timeout", "3601"}, {}, {}, {}, pocketbase_range},
      {"a fraction", {"--runner-timeout", "1.5"}, {}, {}, {}, runner_range},
      {"a unit", {"--runner-timeout", "30s"}, {}, {}, {}, runner_range},
      {"a sign", {"--runner-timeout", "+30"}, {}, {}, {}, runner_range},
      {"blank", {"--runner-timeout", " 30"}, {}, {}, {}, runner_range},
      {"empty in the environment counts as unset",
       {},
       {{"QUILLON_RUNNER_TIMEOUT", ""}},
       std::chrono::seconds(60),
       std::nullopt,
       std::nullopt},
      {"far too large", {"--runner-timeout", "99999999999999999999"}, {}, {}, {}, runner_range},
      {"from the environment", {}, {{"QUILLON_RUNNER_TIMEOUT", "86401"}}, {}, {}, runner_range},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = kRequiredArgs;
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto config = parse(args, c.env);
    if (c.error) {
      EXPECT_EQ(config, std::unexpected(ParseExit{2, usage_error(*c.error)}));
      continue;
    }
    ASSERT_TRUE(config) << config.error().text;
    EXPECT_EQ(config->pocketbase_timeout, c.pocketbase);
    EXPECT_EQ(config->runner_timeout, c.runner);
  }
}

// Each environment, with the required settings, gives `field` the value expected, or ends with
// the usage error expected instead.
template <typename Value>
void expect_numbers(Value Config::* field,
                    const std::vector<std::pair<Env, std::expected<Value, std::string>>>& cases) {
  for (const auto& [env, expected] : cases) {
    SCOPED_TRACE(testing::PrintToString(env));
    auto config = parse(kRequiredArgs, env);
    if (!expected) {
      EXPECT_EQ(config, std::unexpected(ParseExit{2, usage_error(expected.error())}));
      continue;
    }
    ASSERT_TRUE(config) << config.error().text;
    EXPECT_EQ((*config).*field, *expected);
  }
}

TEST(ConfigTest, TheStallLimitIsWholeSecondsFrom60To86400) {
  const std::string range = "--stall-limit <SECONDS> takes whole seconds from 60 to 86400";
  const std::vector<std::pair<Env, std::expected<std::chrono::seconds, std::string>>> cases = {
      {{}, std::chrono::seconds(600)},
      {{{"QUILLON_STALL_LIMIT", "60"}}, std::chrono::seconds(60)},
      {{{"QUILLON_STALL_LIMIT", "86400"}}, std::chrono::seconds(86400)},
      {{{"QUILLON_STALL_LIMIT", "59"}}, std::unexpected(range)},
      {{{"QUILLON_STALL_LIMIT", "86401"}}, std::unexpected(range)},
      {{{"QUILLON_STALL_LIMIT", "10m"}}, std::unexpected(range)},
  };
  expect_numbers(&Config::stall_limit, cases);
}

TEST(ConfigTest, ConcurrencyIsAWholeNumberFromOneTo256) {
  const std::string range = "--concurrency <N> takes a whole number from 1 to 256";
  const std::vector<std::pair<Env, std::expected<int, std::string>>> cases = {
      {{}, 1},
      {{{"QUILLON_CONCURRENCY", "1"}}, 1},
      {{{"QUILLON_CONCURRENCY", "64"}}, 64},
      {{{"QUILLON_CONCURRENCY", "256"}}, 256},
      {{{"QUILLON_CONCURRENCY", "0"}}, std::unexpected(range)},
      {{{"QUILLON_CONCURRENCY", "257"}}, std::unexpected(range)},
      {{{"QUILLON_CONCURRENCY", "8 "}}, std::unexpected(range)},
      {{{"QUILLON_CONCURRENCY", "-8"}}, std::unexpected(range)},
  };
  expect_numbers(&Config::concurrency, cases);
}

TEST(ConfigTest, ReplyLimitIsAWholeNumberOfMibFromOneTo65536) {
  const std::string range =
      "--rpc-reply-limit-mib <MIB> takes a whole number of MiB from 1 to 65536";
  const std::vector<std::pair<Env, std::expected<int, std::string>>> cases = {
      {{}, 1024},
      {{{"QUILLON_RPC_REPLY_LIMIT_MIB", "1"}}, 1},
      {{{"QUILLON_RPC_REPLY_LIMIT_MIB", "65536"}}, 65536},
      {{{"QUILLON_RPC_REPLY_LIMIT_MIB", "0"}}, std::unexpected(range)},
      {{{"QUILLON_RPC_REPLY_LIMIT_MIB", "65537"}}, std::unexpected(range)},
      {{{"QUILLON_RPC_REPLY_LIMIT_MIB", "64M"}}, std::unexpected(range)},
  };
  expect_numbers(&Config::rpc_reply_limit_mib, cases);
}

TEST(ConfigTest, LookupBatchAndShardKeepEveryPdaReadAloneByDefault) {
  const std::string batch_range = "--lookup-batch <N> takes a whole number from 1 to 500";
  const std::string shard_form =
      "--shard <K/N> takes K/N: N from 1 to 1024 instances, K from 0 to N-1 for this one, such "
      "as 0/3";
  using Read = std::pair<int, std::optional<Shard>>;
  expect_settings<Read>(
      {
          {{}, {}, std::pair{1, std::nullopt}},
          {{}, {{"QUILLON_LOOKUP_BATCH", ""}, {"QUILLON_SHARD", ""}}, std::pair{1, std::nullopt}},
          {{},
           {{"QUILLON_LOOKUP_BATCH", "500"}, {"QUILLON_SHARD", "2/3"}},
           std::pair{500, Shard{2, 3}}},
          {{"--lookup-batch", "100", "--shard", "0/1"},
           {{"QUILLON_LOOKUP_BATCH", "7"}},
           std::pair{100, Shard{0, 1}}},
          {{"--shard", "1023/1024"}, {}, std::pair{1, Shard{1023, 1024}}},
          {{"--lookup-batch", "0"}, {}, std::unexpected(batch_range)},
          {{}, {{"QUILLON_LOOKUP_BATCH", "501"}}, std::unexpected(batch_range)},
          {{"--lookup-batch", "1e2"}, {}, std::unexpected(batch_range)},
          {{"--shard", "3/3"}, {}, std::unexpected(shard_form)},
          {{}, {{"QUILLON_SHARD", "0/1025"}}, std::unexpected(shard_form)},
          {{"--shard", "1"}, {}, std::unexpected(shard_form)},
          {{"--shard", ""}, {}, std::unexpected(shard_form)},
      },
      [](const Config& config) { return Read{config.lookup_batch, config.shard}; });
}

TEST(ConfigTest, LogFormatIsTextByDefaultOrJson) {
  const std::string formats = "--log-format <FORMAT> takes text or json";
  expect_settings<LogFormat>(
      {
          {{}, {}, LogFormat::kText},
          {{}, {{"QUILLON_LOG_FORMAT", ""}}, LogFormat::kText},
          {{}, {{"QUILLON_LOG_FORMAT", "json"}}, LogFormat::kJson},
          {{"--log-format", "text"}, {{"QUILLON_LOG_FORMAT", "json"}}, LogFormat::kText},
          {{"--log-format=json"}, {}, LogFormat::kJson},
          {{"--log-format", "JSON"}, {}, std::unexpected(formats)},
          {{}, {{"QUILLON_LOG_FORMAT", "logfmt"}}, std::unexpected(formats)},
          {{"--log-format", " json"}, {}, std::unexpected(formats)},
          {{"--log-format", ""}, {}, std::unexpected(formats)},
      },
      [](const Config& config) { return config.log_format; });
}

TEST(ConfigTest, MetricsAddressIsHostAndPort) {
  using metrics::ListenAddress;
  struct Case {
    std::string value;
    std::optional<ListenAddress> accepted;  // none: a usage error
  };
  const std::vector<Case> cases = {
      {"127.0.0.1:9464", ListenAddress{"127.0.0.1", 9464}},
      {"[::1]:9464", ListenAddress{"::1", 9464}},
      {"[::]:1", ListenAddress{"::", 1}},
      {"0.0.0.0:65535", ListenAddress{"0.0.0.0", 65535}},
      {"localhost:9464", ListenAddress{"localhost", 9464}},
      {"metrics-1.example_net:80", ListenAddress{"metrics-1.example_net", 80}},
      {"127.0.0.1", std::nullopt},
      {"127.0.0.1:", std::nullopt},
      {":9464", std::nullopt},
      {"127.0.0.1:0", std::nullopt},
      {"127.0.0.1:65536", std::nullopt},
      {"127.0.0.1:+80", std::nullopt},
      {"127.0.0.1:94a4", std::nullopt},
      {"127.0.0.1:9464 ", std::nullopt},
      {" 127.0.0.1:9464", std::nullopt},
      {"::1:9464", std::nullopt},
      {"[::1]", std::nullopt},
      {"[]:9464", std::nullopt},
      {"[127.0.0.1]:9464", std::nullopt},
      {"[::1:9464", std::nullopt},
      {"[fe80::1%lo]:9464", std::nullopt},
      {"http://127.0.0.1:9464", std::nullopt},
      {"127.0.0.1:9464/metrics", std::nullopt},
  };
  const std::string error =
      "--metrics-listen <ADDR:PORT> takes host:port, such as 127.0.0.1:9464 or [::1]:9464";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    std::vector<std::string> args = kRequiredArgs;
    args.insert(args.end(), {"--metrics-listen", c.value});
    for (const auto& config :
         {parse(args), parse(kRequiredArgs, {{"QUILLON_METRICS_LISTEN", c.value}})}) {
      if (c.accepted) {
        ASSERT_TRUE(config) << config.error().text;
        EXPECT_EQ(config->metrics_listen, c.accepted);
      } else {
        EXPECT_EQ(config, std::unexpected(ParseExit{2, usage_error(error)}));
      }
    }
  }
  // Unset, or empty in the environment: no listener.
  EXPECT_EQ(parse(kRequiredArgs)->metrics_listen, std::nullopt);
  EXPECT_EQ(parse(kRequiredArgs, {{"QUILLON_METRICS_LISTEN", ""}})->metrics_listen, std::nullopt);
  // Shown as written, brackets included.
  EXPECT_EQ((ListenAddress{"::1", 9464}).text(), "[::1]:9464");
  EXPECT_EQ((ListenAddress{"127.0.0.1", 9464}).text(), "127.0.0.1:9464");
}

TEST(ConfigTest, HelpGoesToStandardOutputWithStatusZero) {
  const std::string help =
      kUsage +
      "\n\n"
      "Options:\n"
      "  -h,--help                   Print this help message and exit\n"
      "  --rpc-url <RPC_URL> (env: QUILLON_RPC_URL)\n"
      "  --runner-base-url <RUNNER_BASE_URL> (env: QUILLON_RUNNER_BASE_URL)\n"
      "  --pocketbase-base-url <POCKETBASE_BASE_URL> (env: QUILLON_POCKETBASE_BASE_URL)\n"
      "  --pocketbase-collection <POCKETBASE_COLLECTION> (env: QUILLON_POCKETBASE_COLLECTION)\n"
      "  --pocketbase-auth-token <POCKETBASE_AUTH_TOKEN> (env: QUILLON_POCKETBASE_AUTH_TOKEN)\n"
      "  --pocketbase-superuser-email <POCKETBASE_SUPERUSER_EMAIL> (env: "
      "QUILLON_POCKETBASE_SUPERUSER_EMAIL)\n"
      "  --pocketbase-superuser-password <POCKETBASE_SUPERUSER_PASSWORD> (env: "
      "QUILLON_POCKETBASE_SUPERUSER_PASSWORD)\n"
      "  --pocketbase-timeout <SECONDS> (env: QUILLON_POCKETBASE_TIMEOUT)\n"
      "  --runner-timeout <SECONDS> (env: QUILLON_RUNNER_TIMEOUT)\n"
      "  --concurrency <N> (env: QUILLON_CONCURRENCY)\n"
      "  --metrics-listen <ADDR:PORT> (env: QUILLON_METRICS_LISTEN)\n"
      "  --stall-limit <SECONDS> (env: QUILLON_STALL_LIMIT)\n"
      "  --pocketbase-auth-token-file <PATH> (env: QUILLON_POCKETBASE_AUTH_TOKEN_FILE)\n"
      "  --pocketbase-superuser-password-file <PATH> (env: "
      "QUILLON_POCKETBASE_SUPERUSER_PASSWORD_FILE)\n"
      "  --lookup-batch <N> (env: QUILLON_LOOKUP_BATCH)\n"
      "  --shard <K/N> (env: QUILLON_SHARD)\n"
      "  --state-dir <DIR> (env: QUILLON_STATE_DIR)\n"
      "  --once (env: QUILLON_ONCE)\n"
      "  --dry-run (env: QUILLON_DRY_RUN)\n"
      "  --addresses-only (env: QUILLON_ADDRESSES_ONLY)\n"
      "  --recent-records (env: QUILLON_RECENT_RECORDS)\n"
      "  --rpc-reply-limit-mib <MIB> (env: QUILLON_RPC_REPLY_LIMIT_MIB)\n"
      "  --runner-auth-token <RUNNER_AUTH_TOKEN> (env: QUILLON_RUNNER_AUTH_TOKEN)\n"
      "  --runner-auth-token-file <PATH> (env: QUILLON_RUNNER_AUTH_TOKEN_FILE)\n"
      "  --log-format <FORMAT> (env: QUILLON_LOG_FORMAT)\n"
      "\n";
  EXPECT_EQ(parse({"--help"}), std::unexpected(ParseExit{0, help}));
  EXPECT_EQ(parse({"-h"}), std::unexpected(ParseExit{0, help}));
  // Help wins over other problems and never shows configured values.
  EXPECT_EQ(parse({"--pocketbase-auth-token", "s3cret", "--bogus", "-h"},
                  {{"QUILLON_POCKETBASE_SUPERUSER_PASSWORD", "s3cret"}}),
            std::unexpected(ParseExit{0, help}));
}

TEST(ConfigTest, FlagsTakeNoValueAndTheirVariablesTakeOneZeroTrueOrFalse) {
  struct Flags {
    bool once = false;
    bool dry_run = false;
    bool addresses_only = false;
    bool recent_records = false;
    bool operator==(const Flags&) const = default;
  };
  struct Case {
    std::vector<std::string> args;
    Env env;
    Flags flags;
  };
  const Case cases[] = {
      {{}, {}, {}},
      {{"--once"}, {}, {.once = true}},
      {{"--dry-run", "--once"}, {}, {.once = true, .dry_run = true}},
      {{"--addresses-only"}, {}, {.addresses_only = true}},
      {{"--recent-records", "--addresses-only"},
       {},
       {.addresses_only = true, .recent_records = true}},
      {{}, {{"QUILLON_RECENT_RECORDS", "true"}}, {.recent_records = true}},
      {{},
       {{"QUILLON_ONCE", "1"}, {"QUILLON_DRY_RUN", "true"}, {"QUILLON_ADDRESSES_ONLY", "1"}},
       {.once = true, .dry_run = true, .addresses_only = true}},
      {{},
       {{"QUILLON_ONCE", "0"}, {"QUILLON_DRY_RUN", "false"}, {"QUILLON_ADDRESSES_ONLY", "false"}},
       {}},
      {{}, {{"QUILLON_ONCE", ""}, {"QUILLON_ADDRESSES_ONLY", ""}}, {}},
      // The command line wins: the variable is not read.
      {{"--once"}, {{"QUILLON_ONCE", "sometimes"}}, {.once = true}},
      {{"--addresses-only"}, {{"QUILLON_ADDRESSES_ONLY", "no"}}, {.addresses_only = true}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = kRequiredArgs;
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto config = parse(args, c.env);
    ASSERT_TRUE(config) << config.error().text;
    EXPECT_EQ(
        (Flags{config->once, config->dry_run, config->addresses_only, config->recent_records}),
        c.flags)
        << ::testing::PrintToString(c.args);
  }

  struct Refused {
    std::vector<std::string> args;
    Env env;
    std::string message;
  };
  const Refused refused[] = {
      {{"--once=true"}, {}, "--once takes no value"},
      {{"--dry-run=0"}, {}, "--dry-run takes no value"},
      {{"--addresses-only=1"}, {}, "--addresses-only takes no value"},
      {{}, {{"QUILLON_ONCE", "yes"}}, "QUILLON_ONCE takes 1, 0, true or false"},
      {{}, {{"QUILLON_DRY_RUN", "TRUE"}}, "QUILLON_DRY_RUN takes 1, 0, true or false"},
      {{}, {{"QUILLON_DRY_RUN", " 1"}}, "QUILLON_DRY_RUN takes 1, 0, true or false"},
      {{}, {{"QUILLON_ADDRESSES_ONLY", "on"}}, "QUILLON_ADDRESSES_ONLY takes 1, 0, true or false"},
      {{"--recent-records=true"}, {}, "--recent-records takes no value"},
      {{}, {{"QUILLON_RECENT_RECORDS", "2"}}, "QUILLON_RECENT_RECORDS takes 1, 0, true or false"},
  };
  for (const Refused& c : refused) {
    std::vector<std::string> args = kRequiredArgs;
    args.insert(args.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(parse(args, c.env), std::unexpected(ParseExit{2, usage_error(c.message)}));
  }
}

// A directory of files made for one test, removed afterwards.
class SecretFiles : public ::testing::Test {
 protected:
  SecretFiles() { std::filesystem::create_directories(dir_ / "credentials"); }
  ~SecretFiles() override { std::filesystem::remove_all(dir_); }

  std::string write(const std::string& name, const std::string& content) {
    const std::filesystem::path path = dir_ / name;
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
  }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  std::string credentials() const { return (dir_ / "credentials").string(); }

  std::filesystem::path dir_ = std::filesystem::temp_directory_path() /
                               ("quillon-secrets-" + std::to_string(::getpid()) + "-" +
                                ::testing::UnitTest::GetInstance()->current_test_info()->name());
};

TEST_F(SecretFiles, ASecretIsTheWholeFileLessOneTrailingNewline) {
  const std::pair<std::string, std::string> cases[] = {
      {"s3cret", "s3cret"},       {"s3cret\n", "s3cret"},       {"s3cret\r\n", "s3cret"},
      {"s3cret\n\n", "s3cret\n"}, {" s3 cret \n", " s3 cret "}, {"s3cret\r", "s3cret\r"},
  };
  for (const auto& [content, secret] : cases) {
    std::vector<std::string> args = kRequiredArgs;
    args.insert(args.end(), {"--pocketbase-auth-token-file", write("token", content)});
    const auto config =
        parse(args, {{"QUILLON_POCKETBASE_SUPERUSER_PASSWORD_FILE", write("password", content)},
                     {"QUILLON_RUNNER_AUTH_TOKEN_FILE", write("runner-token", content)}});
    ASSERT_TRUE(config) << config.error().text;
    EXPECT_EQ(config->pocketbase_auth_token, secret);
    EXPECT_EQ(config->pocketbase_superuser_password, secret);
    EXPECT_EQ(config->runner_auth_token, secret);
  }
}

TEST_F(SecretFiles, CredentialsAreReadOnlyWhenNeitherValueNorFileIsGiven) {
  write("credentials/pocketbase-auth-token", "from-credentials\n");
  write("credentials/pocketbase-superuser-password", "pw-from-credentials\n");
  write("credentials/runner-auth-token", "runner-from-credentials\n");
  const Env with_credentials = {{"CREDENTIALS_DIRECTORY", credentials()}};

  auto config = parse(kRequiredArgs, with_credentials);
  ASSERT_TRUE(config) << config.error().text;
  EXPECT_EQ(config->pocketbase_auth_token, "from-credentials");
  EXPECT_EQ(config->pocketbase_superuser_password, "pw-from-credentials");
  EXPECT_EQ(config->runner_auth_token, "runner-from-credentials");
  // The runner's token given as a value wins over its credential.
  config = parse(kRequiredArgs, {{"CREDENTIALS_DIRECTORY", credentials()},
                                 {"QUILLON_RUNNER_AUTH_TOKEN", "runner-given"}});
  ASSERT_TRUE(config) << config.error().text;
  EXPECT_EQ(config->runner_auth_token, "runner-given");

  std::vector<std::string> args = kRequiredArgs;
  args.insert(args.end(),
              {"--pocketbase-auth-token", "given", "--pocketbase-superuser-password-file",
               write("password", "pw-from-file")});
  config = parse(args, with_credentials);
  ASSERT_TRUE(config) << config.error().text;
  EXPECT_EQ(config->pocketbase_auth_token, "given");
  EXPECT_EQ(config->pocketbase_superuser_password, "pw-from-file");

  // A credential that is not there is not an error; nothing is read without the variable.
  std::filesystem::remove(path("credentials/pocketbase-auth-token"));
  config = parse(kRequiredArgs, with_credentials);
  ASSERT_TRUE(config) << config.error().text;
  EXPECT_EQ(config->pocketbase_auth_token, std::nullopt);
  config = parse(kRequiredArgs);
  ASSERT_TRUE(config) << config.error().text;
  EXPECT_EQ(config->pocketbase_superuser_password, std::nullopt);
}

// Every refusal names the file and never shows the secret.
TEST_F(SecretFiles, AValueWithAFileOrAFileThatCannotServeIsAUsageError) {
  const std::string token = write("token", "s3cret\n");
  const std::string empty = write("empty", "\r\n");
  write("credentials/pocketbase-superuser-password", "");
  struct Case {
    std::vector<std::string> args;
    Env env;
    std::string message;
  };
  const Case cases[] = {
      {{"--pocketbase-auth-token", "s3cret", "--pocketbase-auth-token-file", token},
       {},
       "--pocketbase-auth-token and --pocketbase-auth-token-file " + token +
           " are both given; give one of them"},
      {{"--pocketbase-superuser-password-file", token},
       {{"QUILLON_POCKETBASE_SUPERUSER_PASSWORD", "s3cret"}},
       "--pocketbase-superuser-password and --pocketbase-superuser-password-file " + token +
           " are both given; give one of them"},
      {{"--runner-auth-token-file", token},
       {{"QUILLON_RUNNER_AUTH_TOKEN", "s3cret"}},
       "--runner-auth-token and --runner-auth-token-file " + token +
           " are both given; give one of them"},
      {{"--pocketbase-auth-token-file", path("missing")},
       {},
       "--pocketbase-auth-token-file: cannot read " + path("missing")},
      {{},
       {{"QUILLON_POCKETBASE_AUTH_TOKEN_FILE", empty}},
       "--pocketbase-auth-token-file: " + empty + " is empty"},
      {{},
       {{"CREDENTIALS_DIRECTORY", credentials()}},
       "credential pocketbase-superuser-password: " +
           path("credentials/pocketbase-superuser-password") + " is empty"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = kRequiredArgs;
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto config = parse(args, c.env);
    EXPECT_EQ(config, std::unexpected(ParseExit{2, usage_error(c.message)}));
  }
}

// The post journal is kept there: a directory that is missing, or a file, is told at once.
TEST_F(SecretFiles, TheStateDirectoryIsAnExistingDirectory) {
  const std::string file = write("file", "");
  std::vector<std::string> args = kRequiredArgs;
  args.insert(args.end(), {"--state-dir", dir_.string()});
  const auto config = parse(args);
  ASSERT_TRUE(config) << config.error().text;
  EXPECT_EQ(config->state_dir, dir_);
  EXPECT_EQ(parse(kRequiredArgs)->state_dir, std::nullopt);

  for (const std::string& wrong : {path("missing"), file}) {
    EXPECT_EQ(parse(kRequiredArgs, {{"QUILLON_STATE_DIR", wrong}}),
              std::unexpected(
                  ParseExit{2, usage_error("--state-dir <DIR> " + wrong + ": no such directory")}));
  }
}

std::vector<char*> argv_of(std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (std::string& arg : args)
    argv.push_back(arg.data());
  argv.push_back(nullptr);
  return argv;
}

TEST(ConfigDeathTest, ParsePrintsTheErrorAndExits) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::vector<std::string> args = {"quillon", "--bogus"};
  std::vector<char*> argv = argv_of(args);
  EXPECT_EXIT((void)Config::parse(2, argv.data()), ::testing::ExitedWithCode(2),
              "^error: unexpected argument '--bogus' found\n\nUsage: quillon \\[OPTIONS\\] "
              "--rpc-url <RPC_URL> .*\n\nFor more information, try '--help'.\n$");
  std::vector<std::string> help = {"quillon", "--help"};
  std::vector<char*> help_argv = argv_of(help);
  EXPECT_EXIT(
      {
        std::freopen("/dev/null", "w", stdout);  // keep the help out of the test's output
        (void)Config::parse(2, help_argv.data());
      },
      ::testing::ExitedWithCode(0), "^$");
}

}  // namespace
}  // namespace quillon
