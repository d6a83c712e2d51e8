#pragma once

// A server in front of another on this machine that passes every request through unchanged:
// what the devstack puts before PocketBase when that must be reached over HTTPS with a
// certificate of the caller's own, or across a simulated network delay.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "devstack/background_server.hpp"

namespace httplib {
class Client;
}

namespace devstack {

class ForwardingFront {
 public:
  // Forwards to http://127.0.0.1:<upstream_port>; serves HTTPS with `tls` when given.
  ForwardingFront(int upstream_port, const std::optional<TlsFiles>& tls);
  ~ForwardingFront();
  ForwardingFront(const ForwardingFront&) = delete;
  ForwardingFront& operator=(const ForwardingFront&) = delete;

  std::expected<int, std::string> start(const std::string& host, int port) {
    return server_.start(host, port);
  }
  void stop() { server_.stop(); }
  void set_latency(std::chrono::milliseconds latency) { server_.set_latency(latency); }
  [[nodiscard]] std::string url() const { return server_.url(); }
  // How many requests it has passed on so far.
  [[nodiscard]] std::size_t forwarded() const { return forwarded_.load(); }

 private:
  // Keep-alive connections to the upstream, one per request in flight at most.
  std::unique_ptr<httplib::Client> take_client();
  void give_back(std::unique_ptr<httplib::Client> client);

  int upstream_port_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<httplib::Client>> idle_;
  std::atomic<std::size_t> forwarded_{0};
  // Last, so that it stops serving before the clients its handlers use are destroyed.
  BackgroundServer server_;
};

}  // namespace devstack
