#pragma once

// The real PocketBase server as the devstack's child: a data folder of its own, the one
// superuser made with the server's own command line, and the HTTP API on a local port. It
// ends with its owner (see logged_child.hpp). The faults a real server can make on demand are made
// for real: stopped and started again, every token invalidated by a change of the superuser's
// password, a short token lifetime.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "devstack/background_server.hpp"
#include "devstack/logged_child.hpp"

namespace httplib {
class Client;
class Result;
}  // namespace httplib

namespace devstack {

class ForwardingFront;

struct PocketbaseServerOptions {
  // The server binary; empty: default_pocketbase_binary().
  std::string binary;
  // The one superuser. Neither has a default: the caller chooses the credentials. PocketBase
  // wants a password of at least 8 characters.
  std::string superuser_email;
  std::string superuser_password;
  // The data folder, created when missing; empty: a fresh one of its own, removed afterwards.
  std::string data_dir;
  std::string host = "127.0.0.1";
  // 0: a free port.
  int port = 0;
  // Reached through a front of the devstack's own that serves HTTPS with this certificate.
  std::optional<TlsFiles> tls;
  // Reached through a front that holds back every answer this long.
  std::chrono::milliseconds latency{0};
  // The front's port, when there is one; 0: a free port.
  int front_port = 0;
};

// One pinned PocketBase version and where scripts/install-deps put its binary.
struct PocketbaseVersion {
  std::string version;
  std::string binary;
  // As test names and parameters show it: "v0_40_6".
  [[nodiscard]] std::string name() const {
    std::string name = "v" + version;
    for (char& c : name)
      if (c == '.') c = '_';
    return name;
  }
  friend void PrintTo(const PocketbaseVersion& pinned, std::ostream* os) {
    *os << "PocketBase " << pinned.version;
  }
};

// The pinned versions, newest first (tools/devstack/pocketbase-versions).
[[nodiscard]] std::vector<PocketbaseVersion> pinned_pocketbase_versions();

// $DEVSTACK_POCKETBASE_BIN when set, else the newest pinned version's binary.
[[nodiscard]] std::string default_pocketbase_binary();

class PocketbaseServer {
 public:
  // Makes the superuser, starts the server and returns once it answers its health check.
  [[nodiscard]] static std::expected<std::unique_ptr<PocketbaseServer>, std::string> start(
      PocketbaseServerOptions options);
  ~PocketbaseServer();
  PocketbaseServer(const PocketbaseServer&) = delete;
  PocketbaseServer& operator=(const PocketbaseServer&) = delete;

  // Where clients reach it: the front's URL when there is one.
  [[nodiscard]] std::string url() const;
  // The server's own port and process.
  [[nodiscard]] int port() const { return port_; }
  [[nodiscard]] pid_t pid() const { return process_ ? process_->pid() : -1; }
  [[nodiscard]] const std::filesystem::path& data_dir() const { return data_dir_; }
  // How many requests reached the server through the front (none without one).
  [[nodiscard]] std::size_t requests_through_front() const;
  // What the server wrote to its standard output and error.
  [[nodiscard]] std::string log() const;

  // Sends `signal` to the server process while it runs (a kill that restart() undoes, a pause
  // that SIGCONT ends).
  void signal(int signal) const {
    if (process_) process_->signal(signal);
  }
  // Ends the server process (its data stays); requests then find the port closed.
  void stop();
  // Starts it again on the same port and data folder; waits for its health check.
  std::expected<void, std::string> restart();

  // A superuser token, from a login of its own.
  [[nodiscard]] std::expected<std::string, std::string> superuser_token() const;
  // Every token issued so far stops being accepted: the superuser's password is set again (to
  // the same text), which gives the superuser a new token key.
  std::expected<void, std::string> invalidate_tokens();
  // Superuser tokens issued from now on live `lifetime`.
  std::expected<void, std::string> set_token_lifetime(std::chrono::seconds lifetime);

 private:
  explicit PocketbaseServer(PocketbaseServerOptions options);
  std::expected<void, std::string> launch();
  // The superuser's login answer.
  httplib::Result login(httplib::Client& client) const;

  PocketbaseServerOptions options_;
  std::filesystem::path data_dir_;
  bool own_data_dir_ = false;
  int port_ = 0;
  std::optional<child_process::Process> process_;
  std::unique_ptr<ForwardingFront> front_;
};

}  // namespace devstack
