#pragma once

// Sweep-runner stand-in: accepts POST /sweep-deposit {"deposit_request_pda": "..."} and records
// every post. Its answer can be scripted (status, body, delay) to act out a failing runner.
// GET /posts lists what was posted, for a person watching the demo.
//
// It honours the Idempotency-Key request header (a Structured Field string) as a runner should:
// the first post of a key is executed (a sweep) and its answer kept for 4 hours; a repeat of the
// key with the same body gets that answer back and is not executed again (a replay); a repeat
// while the first is still in hand gets 409; a repeat with another body gets 422; a header that
// is not a string gets 400. A post without the header is executed as it comes.

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "devstack/background_server.hpp"

namespace devstack {

// What the stand-in did with a post.
enum class RunnerHandling {
  kExecuted,       // a sweep: the first post of its key, or a post without one
  kReplayed,       // a repeat of a key that was answered: the first answer again
  kStillInHand,    // a repeat of a key whose first post is still in hand: 409
  kKeyReused,      // a key posted before with another body: 422
  kKeyUnreadable,  // an Idempotency-Key that is not a Structured Field string: 400
};

struct RunnerPost {
  std::string pda;           // the "deposit_request_pda" member, or empty if the body lacked it
  std::string body;          // the raw request body
  std::string content_type;  // the request's content-type header
  // The Idempotency-Key header: the key without its quotes, or the raw value when it is not a
  // string; none without the header.
  std::optional<std::string> key;
  RunnerHandling handling = RunnerHandling::kExecuted;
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
  // How long the answer of a key is kept.
  static constexpr std::chrono::hours kKeyLifetime{4};

  // Serves HTTPS with `tls` when given.
  explicit RunnerStandIn(const std::optional<TlsFiles>& tls = std::nullopt);
  // Stops serving first: a post still in hand (a scripted delay) finishes before the state it
  // writes to goes.
  ~RunnerStandIn() { server_.stop(); }
  RunnerStandIn(const RunnerStandIn&) = delete;
  RunnerStandIn& operator=(const RunnerStandIn&) = delete;
  std::expected<int, std::string> start(const std::string& host = "127.0.0.1", int port = 0);
  void stop() { server_.stop(); }
  [[nodiscard]] std::string url() const { return server_.url(); }
  // Every answer waits this long before it is written (BackgroundServer::set_latency).
  void set_latency(std::chrono::milliseconds latency) { server_.set_latency(latency); }

  void script(RunnerScript script);
  // Every post received, in order of arrival, however it was handled.
  [[nodiscard]] std::vector<RunnerPost> posts() const;

 private:
  struct Answer {
    int status = 0;
    std::string body;
    std::string content_type;
  };
  // A key's first post: its body, and its answer once given.
  struct Keyed {
    std::string body;
    std::optional<Answer> answer;
  };

  // The answer to a post that is executed (the script's, else the default), after its delay.
  [[nodiscard]] Answer execute(const RunnerPost& post, const RunnerScript& script) const;
  // How a post with `key` is handled, and the answer to give unless it is executed. Takes the
  // key on for a first post. Called with the lock held.
  [[nodiscard]] std::pair<RunnerHandling, std::optional<Answer>> take_key(const std::string& key,
                                                                          const std::string& body);

  BackgroundServer server_;
  mutable std::mutex mutex_;
  RunnerScript script_;
  std::vector<RunnerPost> posts_;
  std::map<std::string, Keyed> keys_;
  // The keys in order of their first post, to drop them once past their lifetime.
  std::deque<std::pair<std::chrono::steady_clock::time_point, std::string>> key_order_;
};

// The key in an Idempotency-Key value: the content of a Structured Field string (printable
// ASCII in double quotes, with \" and \\ as escapes), or none when the value is not one.
[[nodiscard]] std::optional<std::string> structured_string(const std::string& value);

}  // namespace devstack
