#pragma once

// One HTTP server of the devstack, serving on its own thread until stopped.

#include <atomic>
#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace httplib {
class Server;
}

namespace devstack {

// A certificate and its private key, both PEM files, that a server presents to its clients.
struct TlsFiles {
  std::string certificate;
  std::string private_key;
};

class BackgroundServer {
 public:
  // Serves HTTPS with `tls` when given, plain HTTP otherwise. The files are read here; a
  // certificate or key that cannot be used makes start() fail.
  explicit BackgroundServer(const std::optional<TlsFiles>& tls = std::nullopt);
  ~BackgroundServer();
  BackgroundServer(const BackgroundServer&) = delete;
  BackgroundServer& operator=(const BackgroundServer&) = delete;

  // Register routes here before start(). The post-routing handler is the server's own: it
  // applies the latency.
  [[nodiscard]] httplib::Server& server() { return *server_; }

  // Every answer, error answers included, is held back this long before it is written, as a
  // peer across a network would be. Zero (the default) holds back nothing. May be changed
  // while serving.
  void set_latency(std::chrono::milliseconds latency) { latency_ = latency.count(); }

  // Binds `host`:`port` (0 picks a free port) and starts serving on a thread of its own.
  // Returns the bound port, or why binding failed.
  std::expected<int, std::string> start(const std::string& host = "127.0.0.1", int port = 0);
  // Stops serving and joins the thread; safe to call twice.
  void stop();

  [[nodiscard]] int port() const { return port_; }
  // "http://<host>:<port>", or "https://…" with TLS.
  [[nodiscard]] std::string url() const;

 private:
  std::unique_ptr<httplib::Server> server_;
  std::optional<TlsFiles> tls_;
  std::thread thread_;
  std::string host_;
  int port_ = 0;
  int listening_socket_ = -1;
  std::atomic<std::chrono::milliseconds::rep> latency_{0};
};

}  // namespace devstack
