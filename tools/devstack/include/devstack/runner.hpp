#pragma once

// Sweep-runner stand-in: accepts POST /sweep-deposit {"deposit_request_pda": "..."} and records
// every post. Its answer can be scripted (status, body, delay) to act out a failing runner.
// GET /posts lists what was posted, for a person watching the demo.

#include <chrono>
#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "devstack/background_server.hpp"

namespace devstack {

struct RunnerPost {
  std::string pda;           // the "deposit_request_pda" member, or empty if the body lacked it
  std::string body;          // the raw request body
  std::string content_type;  // the request's content-type header
  std::chrono::steady_clock::time_point received;
};

struct RunnerScript {
  int status = 200;
  // Empty: {"accepted":true,"deposit_request_pda":"<pda>"}.
  std::string body;
  std::chrono::milliseconds delay{0};
};

class RunnerStandIn {
 public:
  // Serves HTTPS with `tls` when given.
  explicit RunnerStandIn(const std::optional<TlsFiles>& tls = std::nullopt);
  std::expected<int, std::string> start(const std::string& host = "127.0.0.1", int port = 0);
  void stop() { server_.stop(); }
  [[nodiscard]] std::string url() const { return server_.url(); }
  // Every answer waits this long before it is written (BackgroundServer::set_latency).
  void set_latency(std::chrono::milliseconds latency) { server_.set_latency(latency); }

  void script(RunnerScript script);
  [[nodiscard]] std::vector<RunnerPost> posts() const;

 private:
  BackgroundServer server_;
  mutable std::mutex mutex_;
  RunnerScript script_;
  std::vector<RunnerPost> posts_;
};

}  // namespace devstack
