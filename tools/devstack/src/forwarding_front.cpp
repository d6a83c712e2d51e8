#include "devstack/forwarding_front.hpp"

#include <httplib.h>

#include <algorithm>
#include <array>
#include <utility>

namespace devstack {
namespace {

constexpr std::chrono::seconds kUpstreamTimeout{60};

}  // namespace

ForwardingFront::ForwardingFront(int upstream_port, const std::optional<TlsFiles>& tls)
    : upstream_port_(upstream_port), server_(tls) {
  auto forward = [this](const httplib::Request& request, httplib::Response& response) {
    httplib::Request upstream;
    upstream.method = request.method;
    upstream.path = request.target;
    // The front's own connection and framing stay its own; the body is passed decoded.
    static constexpr std::array kHopByHop{
        "Host",        "Content-Length", "Connection", "Accept-Encoding",
        "REMOTE_ADDR", "REMOTE_PORT",    "LOCAL_ADDR", "LOCAL_PORT"};
    const httplib::detail::ci less;
    for (const auto& [name, value] : request.headers) {
      const bool own = std::ranges::any_of(
          kHopByHop, [&](const char* hop) { return !less(name, hop) && !less(hop, name); });
      if (!own) upstream.headers.emplace(name, value);
    }
    upstream.body = request.body;
    ++forwarded_;
    std::unique_ptr<httplib::Client> client = take_client();
    httplib::Result answer = client->send(upstream);
    if (!answer) {
      response.status = 502;
      response.set_content("upstream " + httplib::to_string(answer.error()), "text/plain");
      return;
    }
    give_back(std::move(client));
    response.status = answer->status;
    response.set_content(answer->body, answer->get_header_value("Content-Type"));
  };
  httplib::Server& server = server_.server();
  server.Get(".*", forward);
  server.Post(".*", forward);
  server.Patch(".*", forward);
  server.Put(".*", forward);
  server.Delete(".*", forward);
}

ForwardingFront::~ForwardingFront() {
  server_.stop();
}

std::unique_ptr<httplib::Client> ForwardingFront::take_client() {
  {
    std::lock_guard lock(mutex_);
    if (!idle_.empty()) {
      std::unique_ptr<httplib::Client> client = std::move(idle_.back());
      idle_.pop_back();
      return client;
    }
  }
  auto client = std::make_unique<httplib::Client>("127.0.0.1", upstream_port_);
  client->set_keep_alive(true);
  client->set_tcp_nodelay(true);
  // As long as a client of PocketBase waits by default: a loaded server may take seconds.
  client->set_read_timeout(kUpstreamTimeout);
  client->set_write_timeout(kUpstreamTimeout);
  return client;
}

void ForwardingFront::give_back(std::unique_ptr<httplib::Client> client) {
  std::lock_guard lock(mutex_);
  idle_.push_back(std::move(client));
}

}  // namespace devstack
