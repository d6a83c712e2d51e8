// devstack: the three peers of the daemon on local ports, for the demo and for trying the
// daemon by hand. Runs until interrupted.

#include <signal.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "devstack/chain_node.hpp"
#include "devstack/pocketbase.hpp"
#include "devstack/runner.hpp"

namespace {

struct Options {
  std::string host = "127.0.0.1";
  int chain_port = 8701;
  int runner_port = 8787;
  int pocketbase_port = 8090;
  std::string accounts;
  bool with_context = false;
  std::string superuser_email = "admin@devstack.local";
  std::string superuser_password;
  int token_lifetime = 86400;
  std::string database = ":memory:";
  bool legacy_login = false;
  int runner_status = 200;
  int runner_delay_ms = 0;
  int latency_ms = 0;
  std::string tls_cert;
  std::string tls_key;
};

int fail(const std::string& what) {
  std::fprintf(stderr, "devstack: %s\n", what.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  CLI::App app("Local stand-ins for the chain node, the sweep runner and PocketBase.", "devstack");
  app.add_option("--host", options.host, "Address to listen on")->capture_default_str();
  app.add_option("--chain-port", options.chain_port, "Chain node port")->capture_default_str();
  app.add_option("--runner-port", options.runner_port, "Sweep runner port")->capture_default_str();
  app.add_option("--pocketbase-port", options.pocketbase_port, "PocketBase port")
      ->capture_default_str();
  app.add_option("--accounts", options.accounts,
                 "JSON fixture of the chain node's accounts (see tools/devstack/fixtures)");
  app.add_flag("--with-context", options.with_context,
               "Wrap chain node results in a context object");
  app.add_option("--superuser-email", options.superuser_email, "PocketBase superuser e-mail")
      ->capture_default_str();
  app.add_option("--superuser-password", options.superuser_password,
                 "PocketBase superuser password")
      ->envname("DEVSTACK_SUPERUSER_PASSWORD")
      ->required();
  app.add_option("--token-lifetime", options.token_lifetime, "PocketBase token lifetime, seconds")
      ->capture_default_str();
  app.add_option("--database", options.database, "PocketBase SQLite file, or :memory:")
      ->capture_default_str();
  app.add_flag("--legacy-login", options.legacy_login,
               "Also accept the legacy superuser login path");
  app.add_option("--runner-status", options.runner_status, "Status the runner answers with")
      ->capture_default_str();
  app.add_option("--runner-delay-ms", options.runner_delay_ms, "Delay of each runner answer")
      ->capture_default_str();
  app.add_option("--latency-ms", options.latency_ms,
                 "Delay of every answer of every stand-in, added to --runner-delay-ms")
      ->check(CLI::NonNegativeNumber)
      ->capture_default_str();
  auto* tls_cert = app.add_option("--tls-cert", options.tls_cert,
                                  "Serve every stand-in over HTTPS with this certificate (PEM; "
                                  "the chain, if any, after it)");
  auto* tls_key =
      app.add_option("--tls-key", options.tls_key, "Private key of --tls-cert (PEM, unencrypted)");
  tls_cert->needs(tls_key);
  tls_key->needs(tls_cert);
  CLI11_PARSE(app, argc, argv);
  std::optional<devstack::TlsFiles> tls;
  if (!options.tls_cert.empty()) {
    tls = devstack::TlsFiles{.certificate = options.tls_cert, .private_key = options.tls_key};
  }

  // Block the stop signals before any server thread starts, so that only sigwait sees them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  std::vector<devstack::ChainAccount> accounts;
  if (!options.accounts.empty()) {
    auto loaded = devstack::load_chain_accounts(options.accounts);
    if (!loaded) return fail(loaded.error());
    accounts = std::move(*loaded);
  }
  devstack::ChainNodeStandIn chain(
      std::move(accounts), devstack::ChainNodeOptions{.with_context = options.with_context}, tls);
  devstack::RunnerStandIn runner(tls);
  runner.script({.status = options.runner_status,
                 .delay = std::chrono::milliseconds(options.runner_delay_ms)});
  auto pocketbase = devstack::PocketbaseStandIn::create(devstack::PocketbaseOptions{
      .superuser_email = options.superuser_email,
      .superuser_password = options.superuser_password,
      .token_lifetime = std::chrono::seconds(options.token_lifetime),
      .login_paths = options.legacy_login ? devstack::PocketbaseLoginPaths::kCurrentAndLegacy
                                          : devstack::PocketbaseLoginPaths::kCurrentOnly,
      .database = options.database,
      .on_failure =
          [](const std::string& failure) {
            std::fprintf(stderr, "devstack: PocketBase: %s\n", failure.c_str());
          },
      .tls = tls});
  if (!pocketbase) return fail(pocketbase.error());
  const std::chrono::milliseconds latency(options.latency_ms);
  chain.set_latency(latency);
  runner.set_latency(latency);
  (*pocketbase)->set_latency(latency);

  if (auto started = chain.start(options.host, options.chain_port); !started) {
    return fail(started.error());
  }
  if (auto started = runner.start(options.host, options.runner_port); !started) {
    return fail(started.error());
  }
  if (auto started = (*pocketbase)->start(options.host, options.pocketbase_port); !started) {
    return fail(started.error());
  }
  std::printf("devstack: chain node  %s\ndevstack: runner      %s\ndevstack: PocketBase  %s\n",
              chain.url().c_str(), runner.url().c_str(), (*pocketbase)->url().c_str());
  std::fflush(stdout);

  int signal_number = 0;
  sigwait(&stop_signals, &signal_number);
  std::printf("devstack: stopping; the runner received %zu posts\n", runner.posts().size());
  return 0;
}
