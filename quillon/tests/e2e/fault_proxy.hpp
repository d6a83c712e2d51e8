#pragma once

// A scripted fault in front of one devstack stand-in. Requests pass through to the stand-in
// unchanged unless an armed fault matches them; a matching request then meets the fault: a
// reply of the test's own (a 401, a page without items, a connection closed without an answer,
// a stall, hundreds of megabytes), or the stand-in's own answer delayed, cut off mid-body or
// followed by a closed connection.
//
// The proxy also keeps every bearer token the daemon presented, so that a test can show that
// none of them reached the daemon's output, and tells a watcher of each request as it arrives
// and once it has been answered.

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "../support_namespace.hpp"
#include "test_support/fake_server.hpp"

namespace quillon::test_support {

struct Fault {
  // Names the fault in what the proxy tells its watcher.
  std::string label;
  // Empty matches every method.
  std::string method;
  // The request path (without query). A trailing "*" matches every path with that beginning.
  std::string path;
  // This many matching requests pass untouched before the fault hits.
  int pass_first = 0;
  // How many matching requests the fault hits after that.
  int times = 1;
  // When set, the fault hits every matching request until this moment instead (`pass_first`
  // and `times` are unused).
  std::optional<std::chrono::steady_clock::time_point> until;
  // The request waits this long before it goes on (to the stand-in, or to `reply`); a request
  // whose client has gone meanwhile goes nowhere.
  std::chrono::milliseconds hold{0};

  // When set, the stand-in never sees the request and this is the answer.
  std::optional<test_support::Reply> reply;
  // Otherwise the stand-in acts on the request and its answer is changed thus:
  std::chrono::milliseconds delay{0};
  // Only this many body bytes are sent (with the full content-length), then the connection ends.
  std::optional<std::size_t> close_after_body_bytes;
  // The whole answer is sent, then the connection is closed without announcing it, so the
  // client pools a connection that is already dead.
  bool close_after_reply = false;
  // The answer is lost: the connection closes before a byte of it is sent.
  bool close_without_reply = false;
};

// One request's way through the proxy.
struct Passage {
  std::chrono::steady_clock::time_point arrived;
  // The label of the fault it met; empty when it met none.
  std::string fault;
  // The proxy passed it on to the stand-in.
  bool passed_on = false;
  // The status of the answer sent, 0 when none was.
  int status = 0;
  // The answer, or the part of it the fault allows, was written to the client.
  bool written = false;
};

// Called from the proxy's connection threads.
struct ProxyWatch {
  // As a request arrives, before it meets a fault or the stand-in.
  std::function<void(const test_support::RecordedRequest&)> arrived;
  // Once its answer has been written, or the connection closed in its place.
  std::function<void(const test_support::RecordedRequest&, const Passage&)> done;
};

class FaultProxy {
 public:
  // `upstream` is the stand-in's "http://127.0.0.1:<port>".
  explicit FaultProxy(std::string upstream);
  FaultProxy(const FaultProxy&) = delete;
  FaultProxy& operator=(const FaultProxy&) = delete;

  [[nodiscard]] std::string url() const { return server_.url(); }
  // Faults are met in the order they were armed; a request meets at most one.
  void arm(Fault fault);
  void watch(ProxyWatch watch);
  // How many requests armed faults have hit so far.
  [[nodiscard]] int hits() const;
  // How many armed hits are still to come (windows of time left aside).
  [[nodiscard]] int unfired() const;
  [[nodiscard]] std::vector<std::string> bearer_tokens() const;
  [[nodiscard]] std::vector<test_support::RecordedRequest> requests() const {
    return server_.requests();
  }

 private:
  test_support::Reply handle(const test_support::RecordedRequest& request);
  test_support::Reply forward(const test_support::RecordedRequest& request) const;
  // The answer a request that met `fault` (if any) gets, once its hold is over.
  test_support::Reply meet(const test_support::RecordedRequest& request,
                           const std::optional<Fault>& fault, Passage& passage) const;

  std::string upstream_host_;
  int upstream_port_ = 0;
  mutable std::mutex mutex_;
  std::vector<Fault> faults_;
  std::vector<std::string> tokens_;
  ProxyWatch watch_;
  int hits_ = 0;
  // Last: its worker threads call handle() until it is destroyed.
  test_support::FakeServer server_;
};

}  // namespace quillon::test_support
