#include "devstack/background_server.hpp"

#include <httplib.h>
#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <limits>
#include <thread>

namespace devstack {

namespace {

// Threads answering requests. Each keep-alive connection holds one for as long as it stays
// open, so this bounds how many clients are served at once: enough for a daemon with a few
// hundred PDAs in hand, each with a connection to the runner and one to PocketBase. An idle
// thread costs little more than its stack's address space.
constexpr std::size_t kServingThreads = 600;
constexpr int kBacklog = 1024;

std::unique_ptr<httplib::Server> make_server(const std::optional<TlsFiles>& tls) {
  if (!tls) return std::make_unique<httplib::Server>();
  return std::make_unique<httplib::SSLServer>(tls->certificate.c_str(), tls->private_key.c_str());
}

}  // namespace

BackgroundServer::BackgroundServer(const std::optional<TlsFiles>& tls)
    : server_(make_server(tls)), tls_(tls) {
  // An answer written in two pieces (head, then body) would otherwise wait for the client's
  // delayed acknowledgement: 40 ms on every exchange.
  server_->set_tcp_nodelay(true);
  // httplib closes a connection after its fifth request unless told otherwise; the servers
  // these stand in for keep a connection for as long as it is used.
  server_->set_keep_alive_max_count(std::numeric_limits<std::size_t>::max());
  server_->new_task_queue = [] { return new httplib::ThreadPool(kServingThreads); };
  server_->set_socket_options([this](socket_t socket) {
    httplib::default_socket_options(socket);
    listening_socket_ = socket;
  });
  // Runs on the serving thread after the handler, just before the answer is written.
  server_->set_post_routing_handler([this](const httplib::Request&, httplib::Response&) {
    const std::chrono::milliseconds latency(latency_.load());
    if (latency.count() > 0) std::this_thread::sleep_for(latency);
  });
}

BackgroundServer::~BackgroundServer() {
  stop();
}

std::expected<int, std::string> BackgroundServer::start(const std::string& host, int port) {
  host_ = host;
  if (tls_ && !server_->is_valid()) {
    return std::unexpected("cannot serve TLS with certificate " + tls_->certificate + " and key " +
                           tls_->private_key);
  }
  if (port == 0) {
    port_ = server_->bind_to_any_port(host);
  } else {
    port_ = server_->bind_to_port(host, port) ? port : -1;
  }
  if (port_ <= 0) {
    return std::unexpected("cannot listen on " + host + ":" + std::to_string(port));
  }
  // httplib listens with a backlog of 5, which a daemon opening a connection for each of its
  // PDAs in hand overflows; a connection dropped there waits a second for its SYN to be sent
  // again. Listening again only raises the backlog.
  ::listen(listening_socket_, kBacklog);
  // The socket already listens, so requests queue in its backlog until the thread accepts them.
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // httplib's stop() does nothing until the serving thread has entered its loop, so a server
  // stopped before that would hang its owner in join(): return only once the loop runs.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!server_->is_running() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  return port_;
}

void BackgroundServer::stop() {
  if (thread_.joinable()) {
    server_->stop();
    thread_.join();
  }
}

std::string BackgroundServer::url() const {
  return (tls_ ? "https://" : "http://") + host_ + ":" + std::to_string(port_);
}

}  // namespace devstack
