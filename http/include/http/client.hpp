#pragma once

// The one HTTP client of the process: every exchange with the chain node, the sweep runner and
// PocketBase goes through it.
//
// A Client is a cheap handle: copies share one libcurl multi handle and therefore one pool of
// keep-alive connections. Transfers are driven from Asio's event loop (curl's socket-action
// interface on a strand), so no Asio thread ever blocks on the network.
//
// Every TCP connection it opens sends keepalive probes after 60 s without traffic, every 15 s,
// and is given up after 4 unanswered ones, so that a peer that vanished without closing (a
// rebooted host, a NAT that forgot the flow) is noticed on an idle pooled connection too.
//
// TLS peers are always verified: the certificate chain against the trusted certificates and
// the certificate's names against the URL's host; a peer that offers nothing newer than TLS 1.1
// is refused. Which certificates are trusted follows the OpenSSL convention and is read once,
// when the client is created:
//   - SSL_CERT_FILE names a PEM file of trusted certificates,
//   - SSL_CERT_DIR names a directory of them under their subject-hash names (`openssl rehash`).
// When either is set (an empty value counts as unset), the certificates they name are the only
// ones trusted, in place of the system store; to trust a private CA beside the public ones,
// point SSL_CERT_FILE at a bundle of both. When neither is set, the system store is used.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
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
  // Sent after the client's default headers. A name or value holding CR, LF or NUL (or a name
  // holding ":") fails the exchange before anything is sent.
  Headers headers;
  // A JSON text; when present it is the body and "content-type: application/json" is sent
  // after `headers`. A POST or PATCH without it sends an empty body and no content-type.
  std::optional<std::string> json_body;
  // When present, "authorization: Bearer <token>" is sent last. A token holding CR, LF or NUL
  // fails the exchange before anything is sent.
  std::optional<std::string> bearer_token;
  // Total time limit of this exchange, from connecting until the whole body has been read;
  // overrides the client's ClientOptions::timeout when set. Zero is taken as one millisecond.
  std::optional<std::chrono::milliseconds> timeout;
  // The most body bytes this exchange keeps, counted after content decoding: a peer's reply that
  // inflates past it is never held whole. At the limit reading stops, the connection is closed,
  // and the Response holds the first `body_limit` bytes with `body_cut` and `body_error` set.
  // None means no limit.
  std::optional<std::size_t> body_limit;
};

// A transport failure: no HTTP response arrived, or its body could not be read to the end.
struct Error {
  // libcurl's own error text, with any URL in it redacted (see url.hpp). An exchange given up by
  // its awaiting coroutine reads "Operation was aborted by an application callback"; a request
  // refused before sending (a header with a line break) names the header.
  std::string message;
  // The CURLcode, for callers that must tell a timeout (28) from a refused connection (7); 42
  // for an exchange given up by its awaiting coroutine, 43 for a refused request.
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
  // dropped, time limit reached, undecodable content, the request's body limit reached): `body`
  // then holds only what was read. Past the body limit its message reads "the reply is larger
  // than the limit of 64 MiB" (or "of <N> bytes" for a limit that is no whole number of MiB),
  // with the CURLcode 23.
  std::optional<Error> body_error;
  // The body went past the request's body limit and was cut there. A caller to whom a cut body
  // is still an answer may take `body` and ignore `body_error`.
  bool body_cut = false;

  // The value of the first header called `name` (compared without regard to case).
  [[nodiscard]] std::optional<std::string_view> header(std::string_view name) const;
};

struct ClientOptions {
  // Sent with every request, before the request's own headers.
  Headers default_headers;
  // Total time limit of one exchange, from connecting until the whole body has been read. None
  // means no limit; zero is taken as one millisecond. A request's own timeout overrides it.
  std::optional<std::chrono::milliseconds> timeout;
  // A pooled connection idle for longer than this is not reused but closed.
  std::optional<std::chrono::seconds> idle_timeout;
  // How many connections, in use or idle, the pool keeps across all peers; past it the oldest
  // idle one is closed. None leaves libcurl's own bound, four per exchange in flight at the
  // moment, which shrinks the pool in a quiet spell after a busy one.
  std::optional<std::size_t> pooled_connections;
  // Send "accept-encoding: gzip, br, deflate" and decode such replies. Without it no
  // accept-encoding header is sent and bodies are returned as they arrive.
  bool accept_compressed = false;
};

class Client {
 public:
  // Transfers run on a strand of `executor`; the awaiting coroutine may live on any executor.
  // The execution context of `executor` must outlive every copy of the Client.
  // Fails only when libcurl cannot set up a multi handle (out of memory, broken installation).
  [[nodiscard]] static std::expected<Client, Error> create(boost::asio::any_io_executor executor,
                                                           ClientOptions options = {});
  ~Client();
  Client(const Client&) = default;
  Client& operator=(const Client&) = default;
  Client(Client&&) noexcept = default;
  Client& operator=(Client&&) noexcept = default;

  // Sends one request and completes once the whole response has been read. Any HTTP status is
  // a Response; only a missing response is an Error. Safe to call from several threads at once.
  // If the awaiting coroutine is cancelled (any cancellation type) or destroyed, the transfer is
  // removed from the pool, its connection closed, and a cancelled one completes with the error
  // described at Error. An exchange in flight keeps the shared pool alive: destroying the last
  // Client handle lets pending exchanges finish, and the pool is freed after the last of them.
  // Only http and https URLs are accepted, and redirects are not followed.
  [[nodiscard]] boost::asio::awaitable<std::expected<Response, Error>> send(Request request) const;

  // How many connections this client and its copies have opened so far: with keep-alive
  // peers, one per peer. May be read from any thread.
  [[nodiscard]] std::uint64_t connections_opened() const;

 private:
  struct Impl;
  explicit Client(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

}  // namespace http
