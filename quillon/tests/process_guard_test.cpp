#include "quillon/service/process_guard.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace quillon {
namespace {

using ::testing::ElementsAreArray;

constexpr const char* kPasswordWarning =
    "--pocketbase-superuser-password is given on the command line, where every local user can "
    "read it in the process list; give it in a file (--pocketbase-superuser-password-file), as "
    "the credential pocketbase-superuser-password or in QUILLON_POCKETBASE_SUPERUSER_PASSWORD "
    "instead";
constexpr const char* kTokenWarning =
    "--pocketbase-auth-token is given on the command line, where every local user can read it in "
    "the process list; give it in a file (--pocketbase-auth-token-file), as the credential "
    "pocketbase-auth-token or in QUILLON_POCKETBASE_AUTH_TOKEN instead";

std::string in_clear(const std::string& what, const std::string& url) {
  return "PocketBase " + what + " will be sent unencrypted: " + url +
         " is plain http to a host other than this machine; use https unless every network on "
         "the way is trusted";
}

TEST(SecretExposureWarnings, NameEachSecretOnTheCommandLineAndCredentialsSentInClear) {
  const struct {
    std::string name;
    std::vector<std::string> args;
    std::string url;
    bool token;
    bool password;
    std::vector<std::string> expected;
  } cases[] = {
      {"nothing exposed", {"--once"}, "https://pb.example", true, true, {}},
      {"loopback over http", {}, "http://127.0.0.1:8090", true, true, {}},
      {"password as an option",
       {"--pocketbase-superuser-password", "pw"},
       "https://pb.example",
       false,
       true,
       {kPasswordWarning}},
      {"password after =",
       {"--pocketbase-superuser-password=pw"},
       "https://pb.example",
       false,
       true,
       {kPasswordWarning}},
      {"both, and plain http",
       {"--pocketbase-auth-token=t", "--pocketbase-superuser-password", "pw"},
       "http://u:p@10.0.0.5:8090/pb?x=1",
       true,
       true,
       {kTokenWarning, kPasswordWarning,
        in_clear("auth token and superuser password", "http://u:***@10.0.0.5:8090/***?x=***")}},
      {"the file twins are no secret",
       {"--pocketbase-superuser-password-file", "/run/pw", "--pocketbase-auth-token-file=/t"},
       "https://pb.example",
       true,
       true,
       {}},
      {"a value that names the option",
       {"--rpc-url", "--pocketbase-auth-tokens"},
       "https://pb.example",
       true,
       false,
       {}},
      {"token over http",
       {},
       "http://pocketbase:8090",
       true,
       false,
       {in_clear("auth token", "http://pocketbase:8090")}},
      {"password over http",
       {},
       "HTTP://pocketbase",
       false,
       true,
       {in_clear("superuser password", "HTTP://pocketbase")}},
      {"no credential configured", {}, "http://pocketbase:8090", false, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Config config;
    config.pocketbase_base_url = c.url;
    if (c.token) config.pocketbase_auth_token = "t";
    if (c.password) config.pocketbase_superuser_password = "pw";
    EXPECT_THAT(secret_exposure_warnings(config, c.args), ElementsAreArray(c.expected));
  }
}

// The runner's token is held to the same rule as PocketBase's credentials, on its own URL.
TEST(SecretExposureWarnings, NameARunnerTokenSentInClear) {
  const struct {
    std::string url;
    bool token;
    std::vector<std::string> expected;
  } cases[] = {
      {"https://runner.example", true, {}},
      {"http://localhost:8080", true, {}},
      {"http://runner:8080", false, {}},
      {"http://runner:8080/sweep?key=k",
       true,
       {"Runner auth token will be sent unencrypted: http://runner:8080/***?key=*** is plain "
        "http to a host other than this machine; use https unless every network on the way is "
        "trusted"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    Config config;
    config.pocketbase_base_url = "https://pb.example";
    config.runner_base_url = c.url;
    if (c.token) config.runner_auth_token = "rt";
    EXPECT_THAT(secret_exposure_warnings(config, {}), ElementsAreArray(c.expected));
  }
}

// The secret variables leave the environment, and the bytes that held them are overwritten;
// the others stay.
TEST(RemoveSecretVariables, TakesOutEverySecretVariableAndOverwritesItsText) {
  ASSERT_EQ(::setenv("QUILLON_POCKETBASE_AUTH_TOKEN", "tok-Fq81", 1), 0);
  ASSERT_EQ(::setenv("QUILLON_POCKETBASE_SUPERUSER_PASSWORD", "pw-Zx40", 1), 0);
  ASSERT_EQ(::setenv("QUILLON_POCKETBASE_SUPERUSER_EMAIL", "ops@example.test", 1), 0);
  const char* token = std::getenv("QUILLON_POCKETBASE_AUTH_TOKEN");
  const char* password = std::getenv("QUILLON_POCKETBASE_SUPERUSER_PASSWORD");

  remove_secret_variables();

  EXPECT_EQ(std::getenv("QUILLON_POCKETBASE_AUTH_TOKEN"), nullptr);
  EXPECT_EQ(std::getenv("QUILLON_POCKETBASE_SUPERUSER_PASSWORD"), nullptr);
  EXPECT_STREQ(std::getenv("QUILLON_POCKETBASE_SUPERUSER_EMAIL"), "ops@example.test");
  // The C library keeps what setenv allocated: the bytes are still there to look at.
  EXPECT_EQ(std::strlen(token), 0u);
  EXPECT_EQ(std::strlen(password), 0u);
  ::unsetenv("QUILLON_POCKETBASE_SUPERUSER_EMAIL");
}

TEST(RestrictProcess, CreatesFilesForThisUserOnlyAndTurnsCoreFilesOff) {
  const mode_t previous_umask = ::umask(022);
  const int previous_dumpable = ::prctl(PR_GET_DUMPABLE);
  restrict_process();
  EXPECT_EQ(::umask(previous_umask), 077);
  EXPECT_EQ(::prctl(PR_GET_DUMPABLE), 0);
  ::prctl(PR_SET_DUMPABLE, previous_dumpable);
}

}  // namespace
}  // namespace quillon
