#include "fault_proxy.hpp"

#include <httplib.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace quillon::test_support {
namespace {

using test_support::RecordedRequest;
using test_support::Reply;

using Clock = std::chrono::steady_clock;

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
  const auto now = Clock::now();
  std::erase_if(faults_, [&](const Fault& armed) {
    return armed.until ? *armed.until <= now : armed.times == 0;
  });
  faults_.push_back(std::move(fault));
}

void FaultProxy::watch(ProxyWatch watch) {
  std::lock_guard lock(mutex_);
  watch_ = std::move(watch);
}

int FaultProxy::hits() const {
  std::lock_guard lock(mutex_);
  return hits_;
}

int FaultProxy::unfired() const {
  std::lock_guard lock(mutex_);
  int pending = 0;
  for (const Fault& fault : faults_)
    if (!fault.until) pending += fault.times;
  return pending;
}

std::vector<std::string> FaultProxy::bearer_tokens() const {
  std::lock_guard lock(mutex_);
  return tokens_;
}

Reply FaultProxy::handle(const RecordedRequest& request) {
  const auto arrived = Clock::now();
  std::optional<Fault> hit;
  ProxyWatch watch;
  {
    std::lock_guard lock(mutex_);
    if (auto authorization = request.header("authorization");
        authorization && authorization->starts_with("Bearer ")) {
      tokens_.push_back(authorization->substr(7));
    }
    for (Fault& fault : faults_) {
      if (!matches(fault, request)) continue;
      if (fault.until) {
        if (*fault.until <= arrived) continue;
      } else {
        if (fault.times == 0) continue;
        if (fault.pass_first > 0) {
          --fault.pass_first;
          continue;
        }
        --fault.times;
      }
      ++hits_;
      hit = fault;
      break;
    }
    watch = watch_;
  }
  if (watch.arrived) watch.arrived(request);
  auto passage = std::make_shared<Passage>(Passage{.arrived = arrived});
  if (hit) passage->fault = hit->label;
  Reply reply;
  if (hit && hit->hold.count() > 0) {
    reply.delay = hit->hold;
    reply.answer_later = [this, request, hit, passage] { return meet(request, hit, *passage); };
  } else {
    reply = meet(request, hit, *passage);
  }
  if (watch.done) {
    reply.on_done = [done = std::move(watch.done), request, passage](bool written) {
      passage->written = written;
      done(request, *passage);
    };
  }
  return reply;
}

Reply FaultProxy::meet(const RecordedRequest& request, const std::optional<Fault>& fault,
                       Passage& passage) const {
  Reply reply;
  if (fault && fault->reply) {
    reply = *fault->reply;
  } else {
    passage.passed_on = true;
    reply = forward(request);
    if (fault) {
      reply.delay = fault->delay;
      reply.close_without_reply = reply.close_without_reply || fault->close_without_reply;
      if (fault->close_after_body_bytes) {
        reply.close_after_body_bytes = std::min(*fault->close_after_body_bytes, reply.body.size());
      }
      if (fault->close_after_reply) reply.close_after_body_bytes = reply.body.size();
    }
  }
  if (!reply.close_without_reply) passage.status = reply.status;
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
