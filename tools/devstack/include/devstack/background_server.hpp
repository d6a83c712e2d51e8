#pragma once

// One HTTP server of the devstack, serving on its own thread until stopped.

#include <expected>
#include <memory>
#include <string>
#include <thread>

namespace httplib {
class Server;
}

namespace devstack {

class BackgroundServer {
 public:
  BackgroundServer();
  ~BackgroundServer();
  BackgroundServer(const BackgroundServer&) = delete;
  BackgroundServer& operator=(const BackgroundServer&) = delete;

  // Register routes here before start().
  [[nodiscard]] httplib::Server& server() { return *server_; }

  // Binds `host`:`port` (0 picks a free port) and starts serving on a thread of its own.
  // Returns the bound port, or why binding failed.
  std::expected<int, std::string> start(const std::string& host = "127.0.0.1", int port = 0);
  // Stops serving and joins the thread; safe to call twice.
  void stop();

  [[nodiscard]] int port() const { return port_; }
  // "http://<host>:<port>"
  [[nodiscard]] std::string url() const;

 private:
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  std::string host_;
  int port_ = 0;
};

}  // namespace devstack
