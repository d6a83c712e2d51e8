// devstack: the three peers of the daemon on local ports, for the demo and for trying the
// daemon by hand: the chain node and sweep runner stand-ins, and the real PocketBase server as
// a child process that ends with the devstack. Runs until interrupted.

#include <signal.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "devstack/chain_node.hpp"
#include "devstack/pocketbase_server.hpp"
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
  int token_lifetime = 0;
  std::string pocketbase_bin;
  std::string pocketbase_dir;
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
  CLI::App app(
      "The chain node and sweep runner stand-ins, and the real PocketBase server, on local ports.",
      "devstack");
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
  app.add_option("--token-lifetime", options.token_lifetime,
                 "PocketBase superuser token lifetime, seconds (at least 10; default: the "
                 "server's own, one day)")
      ->check(CLI::Range(10, 365 * 86400));
  app.add_option("--pocketbase-bin", options.pocketbase_bin,
                 "PocketBase server binary, hence its version (default: the newest pinned one "
                 "that scripts/install-deps installs)")
      ->envname("DEVSTACK_POCKETBASE_BIN");
  app.add_option("--pocketbase-dir", options.pocketbase_dir,
                 "PocketBase's folder, kept afterwards (default: a fresh one, removed at the end)");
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
  const std::chrono::milliseconds latency(options.latency_ms);
  chain.set_latency(latency);
  runner.set_latency(latency);

  if (auto started = chain.start(options.host, options.chain_port); !started) {
    return fail(started.error());
  }
  if (auto started = runner.start(options.host, options.runner_port); !started) {
    return fail(started.error());
  }
  // PocketBase listens on the port itself unless a front of the devstack's own must answer
  // there (TLS, latency); the server then takes a free port behind it.
  const bool fronted = tls.has_value() || latency.count() > 0;
  auto pocketbase =
      devstack::PocketbaseServer::start({.binary = options.pocketbase_bin,
                                         .superuser_email = options.superuser_email,
                                         .superuser_password = options.superuser_password,
                                         .data_dir = options.pocketbase_dir,
                                         .host = options.host,
                                         .port = fronted ? 0 : options.pocketbase_port,
                                         .tls = tls,
                                         .latency = latency,
                                         .front_port = fronted ? options.pocketbase_port : 0});
  if (!pocketbase) return fail("PocketBase: " + pocketbase.error());
  if (options.token_lifetime > 0) {
    if (auto set = (*pocketbase)->set_token_lifetime(std::chrono::seconds(options.token_lifetime));
        !set) {
      return fail("PocketBase: " + set.error());
    }
  }
  std::printf("devstack: chain node  %s\ndevstack: runner      %s\ndevstack: PocketBase  %s\n",
              chain.url().c_str(), runner.url().c_str(), (*pocketbase)->url().c_str());
  std::fflush(stdout);

  int signal_number = 0;
  sigwait(&stop_signals, &signal_number);
  std::printf("devstack: stopping; the runner received %zu posts\n", runner.posts().size());
  std::fflush(stdout);
  pocketbase->reset();
  return 0;
}
