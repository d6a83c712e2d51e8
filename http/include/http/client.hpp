#pragma once

// The one HTTP client of the process: every exchange with the chain node, the sweep runner and
// PocketBase goes through it.
//
// A Client is a cheap handle: copies share one libcurl multi handle and therefore one pool of
// keep-alive connections. Transfers are driven from Asio's event loop (curl's socket-action
// interface on a strand), so no Asio thread ever blocks on the network.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace http {

enum class Method { kGet, kPost, kPatch };

struct Header {
  std::string name;
  std::string value;
  friend bool operator==(const Header&, const Header&) = default;
};
using Headers = std::vector<Header>;

struct Request {
  Method method = Method::kGet;
  std::string url;
  // Appended to `url` after "?" in this order, each name and value encoded as in an HTML form
  // (application/x-www-form-urlencoded: space as "+", everything but A-Z a-z 0-9 - . _ * as %XX).
  std::vector<std::pair<std::string, std::string>> query;
  // Sent after the client's default headers.
  Headers headers;
  // A JSON text; when present it is the body and "content-type: application/json" is sent.
  std::optional<std::string> json_body;
  // When present, "authorization: Bearer <token>" is sent.
  std::optional<std::string> bearer_token;
};

// A transport failure: no HTTP response arrived, or its body could not be read to the end.
struct Error {
  // libcurl's own error text, with any URL in it redacted (see url.hpp).
  std::string message;
  // The CURLcode, for callers that must tell a timeout from a refused connection.
  int curl_code = 0;
};

struct Response {
  int status = 0;
  // Headers of the final response, names in lower case, in arrival order.
  Headers headers;
  // The body as far as it was read, after content decoding (gzip, br, deflate) when the client
  // asked for compression.
  std::string body;
  // Set when the response head arrived but reading the body failed part-way (connection
  // dropped, time limit reached, undecodable content): `body` then holds only what was read.
  std::optional<Error> body_error;

  // The value of the first header called `name` (compared without regard to case).
  [[nodiscard]] std::optional<std::string_view> header(std::string_view name) const;
};

struct ClientOptions {
  // Sent with every request, before the request's own headers.
  Headers default_headers;
  // Total time limit of one exchange, from connecting until the whole body has been read.
  std::optional<std::chrono::milliseconds> timeout;
  // A pooled connection idle for longer than this is not reused but closed.
  std::optional<std::chrono::seconds> idle_timeout;
  // Send "accept-encoding: gzip, br, deflate" and decode such replies.
  bool accept_compressed = false;
};

class Client {
 public:
  // Transfers run on a strand of `executor`; the awaiting coroutine may live on any executor.
  // Fails only when libcurl cannot set up a multi handle (out of memory, broken installation).
  [[nodiscard]] static std::expected<Client, Error> create(boost::asio::any_io_executor executor,
                                                           ClientOptions options = {});
  ~Client();
  Client(const Client&) = default;
  Client& operator=(const Client&) = default;
  Client(Client&&) noexcept = default;
  Client& operator=(Client&&) noexcept = default;

  // Sends one request and completes once the whole response has been read. Any HTTP status is
  // a Response; only a missing response is an Error. If the awaiting coroutine is cancelled or
  // destroyed, the transfer is removed from the pool and its connection closed.
  [[nodiscard]] boost::asio::awaitable<std::expected<Response, Error>> send(Request request) const;

 private:
  struct Impl;
  explicit Client(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

}  // namespace http
