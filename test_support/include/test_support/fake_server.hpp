#pragma once

// A scripted HTTP/1.1 server on 127.0.0.1 for integration tests. It records every request it
// receives and answers what the test scripts, including faults that a well-behaved server never
// produces: a connection closed part-way through a body, a stalled answer, raw bytes.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace test_support {

struct RecordedRequest {
  std::string method;
  std::string target;                                        // path and query exactly as sent
  std::string path;                                          // target up to "?"
  std::string query;                                         // target after "?", still encoded
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::string body;
  int connection = 0;  // 1 for the first connection accepted, 2 for the next, ...

  // The first header of that (lower-case) name.
  [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
};

struct Reply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Wait this long before answering. The wait ends early when the client closes the
  // connection or the server stops, so a long one stands for a reply that never comes.
  std::chrono::milliseconds delay{0};
  // Send the head and the first half of the body, then wait this long (ended early as `delay`
  // is) before the rest.
  std::chrono::milliseconds stall_mid_body{0};
  // Send the head (with the full content-length) and only this many body bytes, then close.
  std::optional<std::size_t> close_after_body_bytes;
  // Close the connection without answering at all.
  bool close_without_reply = false;
  // Send these bytes instead of a well-formed response, then close.
  std::optional<std::string> raw;
  // When set, the reply to send is made by this, once `delay` has passed and only if the client
  // is still connected then (the other members are ignored): a request held on its way to
  // whatever answers it, and never passed on when its sender has gone.
  std::function<Reply()> answer_later;
  // Called once the exchange is over, from the connection's thread: true when the answer (all
  // of it, or the part this reply asks for) was written, false when nothing was.
  std::function<void(bool written)> on_done;

  static Reply json(int status, std::string body);
  static Reply text(int status, std::string body, std::string content_type = "text/plain");
};

class FakeServer {
 public:
  using Handler = std::function<Reply(const RecordedRequest&)>;

  // Starts listening on an ephemeral port of 127.0.0.1. Without a handler, queued replies are
  // used in order, and an empty queue answers 200 with an empty JSON object.
  FakeServer();
  explicit FakeServer(Handler handler);
  ~FakeServer();
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  // "http://127.0.0.1:<port>"
  [[nodiscard]] std::string url() const;
  [[nodiscard]] int port() const { return port_; }

  void enqueue(Reply reply);
  void set_handler(Handler handler);

  [[nodiscard]] std::vector<RecordedRequest> requests() const;
  [[nodiscard]] int connections_accepted() const;
  // Blocks until at least `count` requests have been recorded or `timeout` passed.
  bool wait_for_requests(std::size_t count,
                         std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

 private:
  void accept_loop();
  void serve(int fd, int connection);
  // Answers one request on the connection; false when the connection is to be closed.
  bool serve_one(int fd, int connection, std::string& buffer);
  // Writes `reply` to the connection; false when the connection is to be closed. `written` says
  // whether an answer went out.
  bool answer(int fd, const Reply& reply, bool& written);
  Reply next_reply(const RecordedRequest& request);
  // Joins the connection threads that have ended. Called with `mutex_` held.
  void reap_workers();

  int listen_fd_ = -1;
  int port_ = 0;
  mutable std::mutex mutex_;
  mutable std::condition_variable recorded_;
  Handler handler_;
  std::deque<Reply> queue_;
  std::vector<RecordedRequest> requests_;
  std::vector<int> open_fds_;
  int connections_ = 0;
  bool stopping_ = false;
  // One thread per connection, joined once it has ended so that a long run does not gather
  // them.
  struct Worker {
    std::thread thread;
    std::atomic<bool> ended{false};
  };
  std::list<Worker> workers_;
  std::thread acceptor_;
};

// A port on 127.0.0.1 with nothing listening on it (for "connection refused").
[[nodiscard]] int unused_port();

}  // namespace test_support
