#include "fault_proxy.hpp"

#include <httplib.h>

#include <algorithm>
#include <stdexcept>

namespace quillon::test_support {
namespace {

using testing_support::RecordedRequest;
using testing_support::Reply;

bool matches(const Fault& fault, const RecordedRequest& request) {
  if (!fault.method.empty() && fault.method != request.method) return false;
  if (fault.path.ends_with('*')) {
    return request.path.starts_with(std::string_view(fault.path).substr(0, fault.path.size() - 1));
  }
  return request.path == fault.path;
}

}  // namespace

FaultProxy::FaultProxy(std::string upstream)
    : server_([this](const RecordedRequest& request) { return handle(request); }) {
  constexpr std::string_view kPrefix = "http://";
  std::size_t colon = upstream.rfind(':');
  if (!upstream.starts_with(kPrefix) || colon < kPrefix.size()) {
    throw std::invalid_argument("upstream must be http://host:port");
  }
  upstream_host_ = upstream.substr(kPrefix.size(), colon - kPrefix.size());
  upstream_port_ = std::stoi(upstream.substr(colon + 1));
}

void FaultProxy::arm(Fault fault) {
  std::lock_guard lock(mutex_);
  faults_.push_back(std::move(fault));
}

int FaultProxy::hits() const {
  std::lock_guard lock(mutex_);
  return hits_;
}

int FaultProxy::unfired() const {
  std::lock_guard lock(mutex_);
  int pending = 0;
  for (const Fault& fault : faults_)
    pending += fault.times;
  return pending;
}

std::vector<std::string> FaultProxy::bearer_tokens() const {
  std::lock_guard lock(mutex_);
  return tokens_;
}

Reply FaultProxy::handle(const RecordedRequest& request) {
  std::optional<Fault> hit;
  {
    std::lock_guard lock(mutex_);
    if (auto authorization = request.header("authorization");
        authorization && authorization->starts_with("Bearer ")) {
      tokens_.push_back(authorization->substr(7));
    }
    for (Fault& fault : faults_) {
      if (fault.times == 0 || !matches(fault, request)) continue;
      if (fault.pass_first > 0) {
        --fault.pass_first;
        continue;
      }
      --fault.times;
      ++hits_;
      hit = fault;
      break;
    }
  }
  if (!hit) return forward(request);
  if (hit->reply) return *hit->reply;
  Reply reply = forward(request);
  reply.delay = hit->delay;
  reply.close_without_reply = hit->close_without_reply;
  if (hit->close_after_body_bytes) {
    reply.close_after_body_bytes = std::min(*hit->close_after_body_bytes, reply.body.size());
  }
  if (hit->close_after_reply) reply.close_after_body_bytes = reply.body.size();
  return reply;
}

Reply FaultProxy::forward(const RecordedRequest& request) const {
  httplib::Client client(upstream_host_, upstream_port_);
  httplib::Request upstream;
  upstream.method = request.method;
  upstream.path = request.target;
  for (const auto& [name, value] : request.headers) {
    if (name == "host" || name == "content-length" || name == "connection" ||
        name == "accept-encoding") {
      continue;
    }
    upstream.headers.emplace(name, value);
  }
  upstream.body = request.body;
  httplib::Result answer = client.send(upstream);
  // A stand-in that is down looks, through the proxy, like a connection closed unanswered.
  if (!answer) return Reply{.close_without_reply = true};
  Reply reply{.status = answer->status, .body = answer->body};
  for (const char* name : {"content-type", "retry-after"}) {
    if (answer->has_header(name)) reply.headers.emplace_back(name, answer->get_header_value(name));
  }
  return reply;
}

}  // namespace quillon::test_support
