#pragma once

// PocketBase stand-in: answers the calls the daemon makes (superuser login, collection read,
// create and update, record list, create and update) the way a PocketBase v0.23+ server
// answers them, with collections and records kept in SQLite. It serves superusers only: every
// collection behaves as one created over the API, with all API rules null.
//
// Tokens are random and opaque, live for `token_lifetime`, and once expired (or after
// expire_all_tokens()) are treated like PocketBase treats an expired token: the request goes
// on as a guest, so collection calls answer 401 and record calls 403.
//
// The stand-in writes no log of its own and never records a token, password or request body;
// its internal failures go to the owner's `on_failure`.

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "devstack/background_server.hpp"

namespace devstack {

namespace pb {
class Store;
}

enum class PocketbaseLoginPaths {
  // A v0.23+ server: "/api/admins/auth-with-password" is no route and answers 404.
  kCurrentOnly,
  // Both login paths log in (the legacy one answers in the v0.22 shape).
  kCurrentAndLegacy,
  // Only the legacy path logs in; the current path answers 404 as a v0.22 server does.
  kLegacyOnly,
};

struct PocketbaseOptions {
  // The one superuser. Neither has a default: the caller chooses the credentials.
  std::string superuser_email;
  std::string superuser_password;
  // PocketBase's default for superusers is one day.
  std::chrono::seconds token_lifetime{86400};
  PocketbaseLoginPaths login_paths = PocketbaseLoginPaths::kCurrentOnly;
  // A SQLite file, created when missing, or ":memory:".
  std::string database = ":memory:";
  // Receives "<method> <path>: <what failed>" for each failure inside the stand-in that its
  // answer does not show in full: SQLite's own text and the statement it refused, say, behind a
  // 500. Called on the server's threads, at times on several at once. Unset, such failures go
  // unreported.
  std::function<void(const std::string&)> on_failure;
  // Serve HTTPS with this certificate and key.
  std::optional<TlsFiles> tls;
};

// One request the stand-in received: method and path, never the query, headers or body.
struct PocketbaseRequest {
  std::string method;
  std::string path;
  friend bool operator==(const PocketbaseRequest&, const PocketbaseRequest&) = default;
};

class PocketbaseStandIn {
 public:
  // Opens the store. Fails when the database cannot be opened.
  [[nodiscard]] static std::expected<std::unique_ptr<PocketbaseStandIn>, std::string> create(
      PocketbaseOptions options);
  ~PocketbaseStandIn();
  PocketbaseStandIn(const PocketbaseStandIn&) = delete;
  PocketbaseStandIn& operator=(const PocketbaseStandIn&) = delete;

  std::expected<int, std::string> start(const std::string& host = "127.0.0.1", int port = 0);
  void stop() { server_.stop(); }
  [[nodiscard]] std::string url() const { return server_.url(); }
  // Every answer waits this long before it is written (BackgroundServer::set_latency).
  void set_latency(std::chrono::milliseconds latency) { server_.set_latency(latency); }

  // Every token issued so far stops being accepted, as if its lifetime had run out.
  void expire_all_tokens();
  // The requests received so far, in arrival order.
  [[nodiscard]] std::vector<PocketbaseRequest> requests() const;

 private:
  PocketbaseStandIn(PocketbaseOptions options, std::unique_ptr<pb::Store> store);
  void route();
  // Hands a non-empty failure, with the request it belongs to, to options_.on_failure.
  void report(std::string_view method, std::string_view path, std::string_view failure) const;
  [[nodiscard]] std::string issue_token();
  [[nodiscard]] bool is_superuser(const std::string& authorization) const;

  PocketbaseOptions options_;
  std::unique_ptr<pb::Store> store_;
  std::string superuser_id_;
  std::string superuser_created_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::chrono::steady_clock::time_point> tokens_;
  std::vector<PocketbaseRequest> requests_;
  // Last, so that it stops serving before the state its handlers use is destroyed.
  BackgroundServer server_;
};

}  // namespace devstack
