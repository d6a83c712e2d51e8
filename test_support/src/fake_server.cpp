#include "test_support/fake_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "child_process/free_port.hpp"
#include "http/status.hpp"
#include "text/ascii.hpp"

namespace test_support {
namespace {

// A header line read off the socket still ends in its CR.
std::string_view trim_header(std::string_view text) {
  return text::trim(text, text::kBlanks, " \t\r");
}

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// Reads from `fd` into `buffer` until it holds at least `size` bytes. False on EOF or error.
bool fill(int fd, std::string& buffer, std::size_t size) {
  char chunk[16384];
  while (buffer.size() < size) {
    ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
    if (got <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(got));
  }
  return true;
}

// Waits `time` on a connection, giving up early when the client goes away or the server stops.
void hold(int fd, std::chrono::milliseconds time) {
  if (time.count() <= 0) return;
  pollfd watch{fd, POLLIN, 0};
  ::poll(&watch, 1, static_cast<int>(time.count()));
}

// Waits `time` on a connection: false when the client closed it in the meantime or the server
// stopped.
bool stays_connected(int fd, std::chrono::milliseconds time) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + time;
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return true;
    pollfd watch{fd, POLLIN, 0};
    const int ready = ::poll(&watch, 1, static_cast<int>(left.count()));
    if (ready == 0) return true;
    if (ready < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    char byte;
    if ((watch.revents & (POLLHUP | POLLERR)) != 0 ||
        ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) <= 0) {
      return false;
    }
    // The client has sent more already: it is still there.
    std::this_thread::sleep_for(left);
    return true;
  }
}

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key == name) return value;
  }
  return std::nullopt;
}

Reply Reply::json(int status, std::string body) {
  return Reply{
      .status = status, .headers = {{"content-type", "application/json"}}, .body = std::move(body)};
}

Reply Reply::text(int status, std::string body, std::string content_type) {
  return Reply{.status = status,
               .headers = {{"content-type", std::move(content_type)}},
               .body = std::move(body)};
}

FakeServer::FakeServer() : FakeServer(Handler{}) {}

FakeServer::FakeServer(Handler handler) : handler_(std::move(handler)) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error("socket");
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listen_fd_, 64) != 0) {
    ::close(listen_fd_);
    throw std::runtime_error("bind/listen");
  }
  socklen_t length = sizeof address;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

FakeServer::~FakeServer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (int fd : open_fds_)
      ::shutdown(fd, SHUT_RDWR);
  }
  ::shutdown(listen_fd_, SHUT_RDWR);
  acceptor_.join();
  for (Worker& worker : workers_)
    worker.thread.join();
  ::close(listen_fd_);
}

std::string FakeServer::url() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

void FakeServer::enqueue(Reply reply) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(reply));
}

void FakeServer::set_handler(Handler handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

std::vector<RecordedRequest> FakeServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

int FakeServer::connections_accepted() const {
  std::lock_guard lock(mutex_);
  return connections_;
}

bool FakeServer::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return recorded_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

void FakeServer::accept_loop() {
  for (;;) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    std::lock_guard lock(mutex_);
    if (fd < 0 || stopping_) {
      if (fd >= 0) ::close(fd);
      return;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    open_fds_.push_back(fd);
    int connection = ++connections_;
    reap_workers();
    Worker& worker = workers_.emplace_back();
    worker.thread = std::thread([this, fd, connection, &worker] {
      serve(fd, connection);
      worker.ended = true;
    });
  }
}

void FakeServer::reap_workers() {
  for (auto worker = workers_.begin(); worker != workers_.end();) {
    if (!worker->ended) {
      ++worker;
      continue;
    }
    worker->thread.join();
    worker = workers_.erase(worker);
  }
}

Reply FakeServer::next_reply(const RecordedRequest& request) {
  Handler handler;
  {
    std::lock_guard lock(mutex_);
    if (!handler_) {
      if (queue_.empty()) return Reply::json(200, "{}");
      Reply reply = std::move(queue_.front());
      queue_.pop_front();
      return reply;
    }
    handler = handler_;
  }
  return handler(request);
}

void FakeServer::serve(int fd, int connection) {
  std::string buffer;
  while (serve_one(fd, connection, buffer)) {
  }
  {
    std::lock_guard lock(mutex_);
    std::erase(open_fds_, fd);
  }
  ::close(fd);
}

bool FakeServer::serve_one(int fd, int connection, std::string& buffer) {
  {
    // Request head.
    std::size_t head_end;
    while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
      if (!fill(fd, buffer, buffer.size() + 1)) return false;
    }
    RecordedRequest request;
    request.connection = connection;
    {
      std::string_view head(buffer.data(), head_end);
      std::size_t line_end = head.find("\r\n");
      std::string_view line = head.substr(0, line_end);
      std::size_t space1 = line.find(' ');
      std::size_t space2 = line.rfind(' ');
      request.method = std::string(line.substr(0, space1));
      request.target = std::string(line.substr(space1 + 1, space2 - space1 - 1));
      std::size_t question = request.target.find('?');
      request.path = request.target.substr(0, question);
      if (question != std::string::npos) request.query = request.target.substr(question + 1);
      std::string_view rest = line_end == std::string_view::npos ? "" : head.substr(line_end + 2);
      while (!rest.empty()) {
        std::size_t end = rest.find("\r\n");
        std::string_view header_line = rest.substr(0, end);
        std::size_t colon = header_line.find(':');
        if (colon != std::string_view::npos) {
          request.headers.emplace_back(text::ascii_lower(header_line.substr(0, colon)),
                                       std::string(trim_header(header_line.substr(colon + 1))));
        }
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 2);
      }
    }
    buffer.erase(0, head_end + 4);
    std::size_t content_length = 0;
    if (auto length = request.header("content-length")) content_length = std::stoul(*length);
    if (!fill(fd, buffer, content_length)) return false;
    request.body = buffer.substr(0, content_length);
    buffer.erase(0, content_length);

    Reply reply = next_reply(request);
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
    }
    recorded_.notify_all();

    bool written = false;
    const bool keep_open = answer(fd, reply, written);
    if (reply.on_done) reply.on_done(written);
    return keep_open;
  }
}

bool FakeServer::answer(int fd, const Reply& reply, bool& written) {
  if (reply.answer_later) {
    if (!stays_connected(fd, reply.delay)) return false;
    return answer(fd, reply.answer_later(), written);
  }
  hold(fd, reply.delay);
  if (reply.close_without_reply) return false;
  if (reply.raw) {
    written = send_all(fd, *reply.raw);
    return false;
  }
  std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " +
                     std::string(http::reason_phrase(reply.status).value_or("Status")) + "\r\n";
  for (const auto& [name, value] : reply.headers)
    head += name + ": " + value + "\r\n";
  head += "content-length: " + std::to_string(reply.body.size()) + "\r\n\r\n";
  if (reply.close_after_body_bytes) {
    written = send_all(fd, head + reply.body.substr(0, *reply.close_after_body_bytes));
    return false;
  }
  if (reply.stall_mid_body.count() > 0) {
    std::size_t half = reply.body.size() / 2;
    written = send_all(fd, head + reply.body.substr(0, half));
    if (!written) return false;
    hold(fd, reply.stall_mid_body);
    return send_all(fd, std::string_view(reply.body).substr(half));
  }
  written = send_all(fd, head + reply.body);
  return written;
}

int unused_port() {
  return child_process::free_port().value();
}

}  // namespace test_support
