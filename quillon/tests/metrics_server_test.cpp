#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "quillon/metrics/server.hpp"

namespace quillon::metrics {
namespace {

using namespace std::chrono_literals;

class FakeSource final : public MetricsSource {
 public:
  std::string metrics_text() override {
    const std::lock_guard lock(mutex_);
    ++calls_;
    return text_;
  }
  std::optional<std::string> problem(Probe probe) override {
    const std::lock_guard lock(mutex_);
    ++calls_;
    return problems_[static_cast<std::size_t>(probe)];
  }
  void set_problem(std::optional<std::string> problem, Probe probe = Probe::kHealth) {
    const std::lock_guard lock(mutex_);
    problems_[static_cast<std::size_t>(probe)] = std::move(problem);
  }
  void set_text(std::string text) {
    const std::lock_guard lock(mutex_);
    text_ = std::move(text);
  }
  int calls() {
    const std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  std::mutex mutex_;
  std::string text_ = "quillon_cycles_total 1\n";
  std::array<std::optional<std::string>, 3> problems_;
  int calls_ = 0;
};

// A blocking client on a plain socket, so that a test can send anything, half a request
// included, and see exactly what comes back.
class RawClient {
 public:
  explicit RawClient(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    const timeval limit{.tv_sec = 5, .tv_usec = 0};  // far above every deadline used here
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  }
  ~RawClient() { ::close(fd_); }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  [[nodiscard]] bool connected() const { return connected_; }

  void send(std::string_view bytes) { ASSERT_TRUE(try_send(bytes)) << std::strerror(errno); }

  // False once the server has closed the connection (or when the bytes did not all fit).
  bool try_send(std::string_view bytes) {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
  }

  // Whether the server has neither closed the connection nor sent anything on it yet.
  [[nodiscard]] bool open_and_silent() const {
    char byte = 0;
    return ::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT) < 0 &&
           (errno == EAGAIN || errno == EWOULDBLOCK);
  }

  // Everything until the server closes the connection; fails the test if it does not.
  std::string read_to_end() {
    std::string text;
    char buffer[4096];
    for (;;) {
      const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
      if (got > 0) {
        text.append(buffer, static_cast<std::size_t>(got));
        continue;
      }
      if (got < 0 && errno == ECONNRESET && text.empty()) return text;
      EXPECT_EQ(got, 0) << "the server did not close the connection: " << std::strerror(errno);
      return text;
    }
  }

  // One answer of a kept-alive connection: its head and the body its Content-Length announces.
  std::string read_answer() {
    while (!pending_.contains("\r\n\r\n") && fill()) {
    }
    const std::size_t head_end = pending_.find("\r\n\r\n") + 4;
    const std::size_t length_at = pending_.find("Content-Length: ");
    if (head_end < 4 || length_at == std::string::npos || length_at > head_end) {
      ADD_FAILURE() << "no complete answer: " << pending_;
      return std::exchange(pending_, "");
    }
    const std::size_t length = std::stoul(pending_.substr(length_at + 16));
    while (pending_.size() < head_end + length && fill()) {
    }
    std::string answer = pending_.substr(0, head_end + length);
    pending_.erase(0, head_end + length);
    return answer;
  }

 private:
  bool fill() {
    char buffer[4096];
    const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
    if (got <= 0) return false;
    pending_.append(buffer, static_cast<std::size_t>(got));
    return true;
  }

  int fd_;
  bool connected_ = false;
  std::string pending_;
};

std::string get(std::string_view path, std::string_view connection = "close") {
  return "GET " + std::string(path) +
         " HTTP/1.1\r\nHost: metrics.test\r\nConnection: " + std::string(connection) + "\r\n\r\n";
}

// "HTTP/1.1 <status>" with the server's headers for a text answer that closes the connection.
std::string answer(std::string_view status, std::string_view content_type, std::string_view body,
                   bool with_body = true, std::string_view extra_headers = "") {
  return "HTTP/1.1 " + std::string(status) + "\r\nContent-Type: " + std::string(content_type) +
         "\r\n" + std::string(extra_headers) +
         "Connection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
         (with_body ? std::string(body) : "");
}

constexpr std::string_view kExposition = "text/plain; version=0.0.4; charset=utf-8";
constexpr std::string_view kText = "text/plain; charset=utf-8";

class MetricsServerTest : public ::testing::Test {
 protected:
  void start(ServerLimits limits = {}) {
    auto listening = MetricsServer::listen(io_.get_executor(), {"127.0.0.1", 0}, source_, limits);
    ASSERT_TRUE(listening) << listening.error().message;
    server_.emplace(std::move(*listening));
    server_->start();
    port_ = server_->local_endpoint().port();
    runner_ = std::jthread([this] { io_.run(); });
  }

  // The server goes on its own executor, as the daemon drops it.
  void stop_server() {
    std::promise<void> stopped;
    boost::asio::post(io_, [&] {
      server_.reset();
      stopped.set_value();
    });
    stopped.get_future().wait();
  }

  void TearDown() override {
    if (server_) stop_server();
    work_.reset();
    io_.stop();
  }

  std::string exchange(std::string_view request) {
    RawClient client(port_);
    EXPECT_TRUE(client.connected());
    client.send(request);
    return client.read_to_end();
  }

  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_ =
      boost::asio::make_work_guard(io_);
  FakeSource source_;
  std::optional<MetricsServer> server_;
  std::uint16_t port_ = 0;
  std::jthread runner_;  // joined first, before anything it runs goes
};

TEST_F(MetricsServerTest, AnswersItsPathsAndRefusesTheRest) {
  ASSERT_NO_FATAL_FAILURE(start());
  const std::string metrics_body = "quillon_cycles_total 1\n";
  const std::string allow = "Allow: GET, HEAD\r\n";
  const struct {
    std::string request;
    std::string answer;
  } cases[] = {
      {get("/metrics"), answer("200 OK", kExposition, metrics_body)},
      {get("/metrics?format=text"), answer("200 OK", kExposition, metrics_body)},
      {"HEAD /metrics HTTP/1.1\r\nHost: m\r\nConnection: close\r\n\r\n",
       answer("200 OK", kExposition, metrics_body, false)},
      {get("/healthz"), answer("200 OK", kText, "ok\n")},
      {"HEAD /healthz HTTP/1.1\r\nHost: m\r\nConnection: close\r\n\r\n",
       answer("200 OK", kText, "ok\n", false)},
      {get("/livez"), answer("200 OK", kText, "ok\n")},
      {get("/readyz?verbose"), answer("200 OK", kText, "ok\n")},
      {get("/readyz/"), answer("404 Not Found", kText, "not found\n")},
      {get("/"), answer("404 Not Found", kText, "not found\n")},
      {get("/metrics/"), answer("404 Not Found", kText, "not found\n")},
      {get("/healthz/../metrics"), answer("404 Not Found", kText, "not found\n")},
      {"POST /elsewhere HTTP/1.1\r\nHost: m\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
       answer("405 Method Not Allowed", kText, "method not allowed\n", true, allow)},
      {"POST /metrics HTTP/1.1\r\nHost: m\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}",
       answer("405 Method Not Allowed", kText, "method not allowed\n", true, allow)},
      {"DELETE /healthz HTTP/1.1\r\nHost: m\r\nConnection: close\r\n\r\n",
       answer("405 Method Not Allowed", kText, "method not allowed\n", true, allow)},
      {"BREW /metrics HTTP/1.1\r\nHost: m\r\nConnection: close\r\n\r\n",
       answer("405 Method Not Allowed", kText, "method not allowed\n", true, allow)},
      // An HTTP/1.0 request gets this server's version, and the connection ends after it.
      {"GET /metrics HTTP/1.0\r\n\r\n", answer("200 OK", kExposition, metrics_body)},
      {"not http at all\r\n\r\n", answer("400 Bad Request", kText, "bad request\n")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(exchange(c.request), c.answer) << c.request;
  }

  // Each check asks the source about its own probe.
  source_.set_problem("an exchange has been in flight for 601 s");
  source_.set_problem("start-up has not been done for 700 s", Probe::kLiveness);
  source_.set_problem("the latest discovery failed", Probe::kReadiness);
  EXPECT_EQ(exchange(get("/healthz")),
            answer("503 Service Unavailable", kText, "an exchange has been in flight for 601 s\n"));
  EXPECT_EQ(exchange(get("/livez")),
            answer("503 Service Unavailable", kText, "start-up has not been done for 700 s\n"));
  EXPECT_EQ(exchange(get("/readyz")),
            answer("503 Service Unavailable", kText, "the latest discovery failed\n"));
}

TEST_F(MetricsServerTest, KeepsAConnectionAliveForTheNextRequest) {
  ASSERT_NO_FATAL_FAILURE(start());
  RawClient client(port_);
  ASSERT_TRUE(client.connected());
  for (int i = 0; i < 3; ++i) {
    client.send(get("/healthz", "keep-alive"));
    EXPECT_EQ(client.read_answer(),
              "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: "
              "3\r\n\r\nok\n");
  }
}

TEST_F(MetricsServerTest, CapsTheRequestAndClosesSlowConnectionsAtTheDeadline) {
  ASSERT_NO_FATAL_FAILURE(start({.request_bytes = 256, .deadline = 200ms, .head_deadline = 300ms}));

  EXPECT_EQ(exchange("GET /metrics HTTP/1.1\r\nHost: m\r\nX-Padding: " + std::string(300, 'p') +
                     "\r\n\r\n"),
            answer("431 Request Header Fields Too Large", kText, "request head too large\n"));
  EXPECT_EQ(exchange("POST /metrics HTTP/1.1\r\nHost: m\r\nContent-Length: 1000\r\n\r\n"),
            answer("413 Payload Too Large", kText, "request body too large\n"));

  // Nothing sent, half a head, and an idle kept-alive connection: each is closed unanswered.
  EXPECT_EQ(exchange(""), "");
  EXPECT_EQ(exchange("GET /metrics HTTP/1.1\r\nHost: m\r\n"), "");
  RawClient kept(port_);
  kept.send(get("/healthz", "keep-alive"));
  EXPECT_TRUE(kept.read_answer().starts_with("HTTP/1.1 200 OK\r\n"));
  EXPECT_EQ(kept.read_to_end(), "");

  // A head that trickles in, each piece well within the read deadline: the head's own deadline
  // is for the whole of it, so it runs out before the head is complete.
  RawClient trickling(port_);
  for (const char byte : get("/healthz")) {
    if (!trickling.try_send(std::string_view(&byte, 1))) break;
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(trickling.read_to_end(), "");
}

TEST_F(MetricsServerTest, ServesOnlySoManyConnectionsAtOnce) {
  // An answer far larger than the socket buffers: it stays being written while nobody reads it.
  source_.set_text(std::string(32 * 1024 * 1024, '#'));
  ASSERT_NO_FATAL_FAILURE(start({.connections = 2}));
  std::vector<std::unique_ptr<RawClient>> held;
  for (int i = 0; i < 2; ++i) {
    held.push_back(std::make_unique<RawClient>(port_));
    held.back()->send(get("/metrics"));
  }
  // Both connections are being answered, so neither is closed to make room: the third is.
  for (int attempt = 0; attempt < 100 && source_.calls() < 2; ++attempt)
    std::this_thread::sleep_for(20ms);
  ASSERT_EQ(source_.calls(), 2);
  EXPECT_EQ(exchange(get("/healthz")), "");

  // Once one goes, a new connection is served again (as soon as the server has seen it go).
  held.front().reset();
  std::string answered;
  for (int attempt = 0; attempt < 100 && answered.empty(); ++attempt) {
    answered = exchange(get("/healthz"));
    if (answered.empty()) std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(answered, answer("200 OK", kText, "ok\n"));
}

// Connections that never finish a request cost a scrape nothing: a new connection makes room by
// closing the one that has waited longest for its request, so a client that opens more of them
// as its old ones are closed shuts nobody out.
TEST_F(MetricsServerTest, AnswersAScrapeWhileManyConnectionsHoldUnfinishedRequests) {
  ASSERT_NO_FATAL_FAILURE(start());
  const std::string metrics = answer("200 OK", kExposition, "quillon_cycles_total 1\n");
  std::vector<std::unique_ptr<RawClient>> unfinished;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    for (int i = 0; i < 16; ++i) {
      unfinished.push_back(std::make_unique<RawClient>(port_));
      ASSERT_TRUE(unfinished.back()->connected());
      unfinished.back()->send("GET /metrics HTTP/1.1\r\nHost: m\r\n");
    }
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(exchange(get("/metrics")), metrics);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s);
  }
  // The oldest were closed unanswered; the newest still wait.
  EXPECT_EQ(unfinished.front()->read_to_end(), "");
  EXPECT_TRUE(unfinished.back()->open_and_silent());
}

TEST_F(MetricsServerTest, StoppingClosesEveryConnectionAndStopsAskingTheSource) {
  ASSERT_NO_FATAL_FAILURE(start());
  RawClient kept(port_);
  kept.send(get("/metrics", "keep-alive"));
  EXPECT_TRUE(kept.read_answer().starts_with("HTTP/1.1 200 OK\r\n"));
  const int calls = source_.calls();

  stop_server();
  EXPECT_EQ(kept.read_to_end(), "");
  EXPECT_FALSE(RawClient(port_).connected());
  EXPECT_EQ(source_.calls(), calls);
}

TEST(MetricsServerListen, ReportsWhyAnAddressCannotBeListenedOn) {
  boost::asio::io_context io;
  FakeSource source;
  auto first = MetricsServer::listen(io.get_executor(), {"127.0.0.1", 0}, source);
  ASSERT_TRUE(first) << first.error().message;
  const std::uint16_t port = first->local_endpoint().port();

  auto taken = MetricsServer::listen(io.get_executor(), {"127.0.0.1", port}, source);
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().message, "Address already in use");

  auto by_name = MetricsServer::listen(io.get_executor(), {"localhost", 0}, source);
  ASSERT_TRUE(by_name) << by_name.error().message;
  EXPECT_TRUE(by_name->local_endpoint().address().is_loopback());
}

}  // namespace
}  // namespace quillon::metrics
