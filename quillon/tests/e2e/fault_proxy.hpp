#pragma once

// A scripted fault in front of one devstack stand-in. Requests pass through to the stand-in
// unchanged unless an armed fault matches them; a matching request then meets the fault: a
// reply of the test's own (a 401, a page without items, a connection closed without an answer,
// a stall, hundreds of megabytes), or the stand-in's own answer delayed, cut off mid-body or
// followed by a closed connection.
//
// The proxy also keeps every bearer token the daemon presented, so that a test can show that
// none of them reached the daemon's output.

#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "testing/fake_server.hpp"

namespace quillon::test_support {

struct Fault {
  // Empty matches every method.
  std::string method;
  // The request path (without query). A trailing "*" matches every path with that beginning.
  std::string path;
  // This many matching requests pass untouched before the fault hits.
  int pass_first = 0;
  // How many matching requests the fault hits after that.
  int times = 1;

  // When set, the stand-in never sees the request and this is the answer.
  std::optional<testing_support::Reply> reply;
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

class FaultProxy {
 public:
  // `upstream` is the stand-in's "http://127.0.0.1:<port>".
  explicit FaultProxy(std::string upstream);
  FaultProxy(const FaultProxy&) = delete;
  FaultProxy& operator=(const FaultProxy&) = delete;

  [[nodiscard]] std::string url() const { return server_.url(); }
  void arm(Fault fault);
  // How many requests armed faults have hit so far.
  [[nodiscard]] int hits() const;
  // How many armed hits are still to come.
  [[nodiscard]] int unfired() const;
  [[nodiscard]] std::vector<std::string> bearer_tokens() const;
  [[nodiscard]] std::vector<testing_support::RecordedRequest> requests() const {
    return server_.requests();
  }

 private:
  testing_support::Reply handle(const testing_support::RecordedRequest& request);
  testing_support::Reply forward(const testing_support::RecordedRequest& request) const;

  std::string upstream_host_;
  int upstream_port_ = 0;
  mutable std::mutex mutex_;
  std::vector<Fault> faults_;
  std::vector<std::string> tokens_;
  int hits_ = 0;
  // Last: its worker threads call handle() until it is destroyed.
  testing_support::FakeServer server_;
};

}  // namespace quillon::test_support
