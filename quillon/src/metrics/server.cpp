#include "quillon/metrics/server.hpp"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <list>
#include <string_view>
#include <utility>

#include "quillon/logging/logging.hpp"
#include "quillon/metrics/exposition.hpp"

namespace quillon::metrics {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using asio::ip::tcp;

namespace {

constexpr auto kAsTuple = asio::as_tuple(asio::use_awaitable);
// After a failed accept (out of descriptors, say), the next one waits this long, so that a
// lasting fault does not spin.
constexpr std::chrono::seconds kAcceptBackoff{1};
constexpr std::string_view kLogTarget = "quillon::metrics";

using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

Response text_response(http::status status, std::string_view content_type, std::string body) {
  Response response(status, 11);
  response.set(http::field::content_type, content_type);
  response.body() = std::move(body);
  return response;
}

}  // namespace

namespace detail {

struct Connection {
  explicit Connection(tcp::socket socket) : stream(std::move(socket)) {}

  beast::tcp_stream stream;
  // Waiting for a request or reading one, rather than answering one: only such a connection
  // may be closed to make room for a new one.
  bool reading = true;
  // Closed to make room; it no longer counts against the limit while its coroutine ends.
  bool evicted = false;
};

struct ServerState {
  ServerState(asio::any_io_executor executor, MetricsSource& source, ServerLimits limits)
      : executor(executor), acceptor(executor), backoff(executor), source(source), limits(limits) {}

  asio::any_io_executor executor;
  tcp::acceptor acceptor;
  asio::steady_timer backoff;
  MetricsSource& source;
  ServerLimits limits;
  // In the order they began waiting for their current request, the longest waiting first.
  std::list<Connection> connections;
  bool stopped = false;
};

}  // namespace detail

namespace {

using State = detail::ServerState;
using detail::Connection;
using ConnectionHandle = std::list<Connection>::iterator;

// Drops a connection from the server's list when its coroutine ends.
class Registration {
 public:
  Registration(State& state, ConnectionHandle connection)
      : state_(state), connection_(connection) {}
  ~Registration() { state_.connections.erase(connection_); }
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;

 private:
  State& state_;
  ConnectionHandle connection_;
};

// Room for one more connection. At the limit, the connection that has waited longest for its
// request is closed: connections that never finish a request then cannot shut a scrape out,
// however many there are or however fast they come back. False when every connection is busy
// answering, and the new one has to go instead.
bool make_room(State& state) {
  const auto live =
      std::ranges::count_if(state.connections, [](const Connection& c) { return !c.evicted; });
  if (static_cast<std::size_t>(live) < state.limits.connections) return true;
  const auto oldest = std::ranges::find_if(
      state.connections, [](const Connection& c) { return c.reading && !c.evicted; });
  if (oldest == state.connections.end()) return false;
  oldest->evicted = true;
  oldest->stream.close();
  return true;
}

Response answer(const Request& request, MetricsSource& source) {
  // Nothing here takes another method, whatever the path.
  if (request.method() != http::verb::get && request.method() != http::verb::head) {
    Response response = text_response(http::status::method_not_allowed, "text/plain; charset=utf-8",
                                      "method not allowed\n");
    response.set(http::field::allow, "GET, HEAD");
    return response;
  }
  const std::string_view target = request.target();
  const std::string_view path = target.substr(0, target.find('?'));
  if (path == "/metrics") {
    return text_response(http::status::ok, kExpositionContentType, source.metrics_text());
  }
  std::optional<Probe> probe;
  if (path == "/healthz") probe = Probe::kHealth;
  if (path == "/livez") probe = Probe::kLiveness;
  if (path == "/readyz") probe = Probe::kReadiness;
  if (!probe) {
    return text_response(http::status::not_found, "text/plain; charset=utf-8", "not found\n");
  }
  if (std::optional<std::string> problem = source.problem(*probe)) {
    return text_response(http::status::service_unavailable, "text/plain; charset=utf-8",
                         *problem + "\n");
  }
  return text_response(http::status::ok, "text/plain; charset=utf-8", "ok\n");
}

// The answer to a request that could not be read, or none when the connection just ends
// (closed, reset, deadline passed).
std::optional<Response> refusal(beast::error_code error) {
  if (error == http::error::header_limit || error == http::error::buffer_overflow) {
    return text_response(http::status::request_header_fields_too_large, "text/plain; charset=utf-8",
                         "request head too large\n");
  }
  if (error == http::error::body_limit) {
    return text_response(http::status::payload_too_large, "text/plain; charset=utf-8",
                         "request body too large\n");
  }
  // The client closed the connection, between requests or within one.
  if (error == http::error::end_of_stream || error == http::error::partial_message) {
    return std::nullopt;
  }
  // Any other error of the parser is a request that is not HTTP/1.1 as it should be.
  if (error.category() == http::make_error_code(http::error::bad_method).category()) {
    return text_response(http::status::bad_request, "text/plain; charset=utf-8", "bad request\n");
  }
  return std::nullopt;
}

// Reads one request into `parser`. The connection may wait `deadline` for the request to begin;
// from its first byte, the whole head has `head_deadline`, however it is split, and the body
// `deadline` again.
asio::awaitable<beast::error_code> read_request(beast::tcp_stream& stream,
                                                beast::flat_buffer& buffer,
                                                http::request_parser<http::string_body>& parser,
                                                const ServerLimits& limits) {
  if (buffer.size() == 0) {
    stream.expires_after(limits.deadline);
    auto [error, read] = co_await stream.async_read_some(
        buffer.prepare(buffer.max_size() - buffer.size()), kAsTuple);
    if (error) co_return error;
    buffer.commit(read);
  }
  stream.expires_after(limits.head_deadline);
  auto [head_error, head] = co_await http::async_read_header(stream, buffer, parser, kAsTuple);
  if (head_error || parser.is_done()) co_return head_error;
  stream.expires_after(limits.deadline);
  auto [body_error, body] = co_await http::async_read(stream, buffer, parser, kAsTuple);
  co_return body_error;
}

asio::awaitable<void> serve_connection(std::shared_ptr<State> state, ConnectionHandle connection) {
  const Registration registration(*state, connection);
  beast::tcp_stream& stream = connection->stream;
  const ServerLimits limits = state->limits;
  beast::flat_buffer buffer(2 * static_cast<std::size_t>(limits.request_bytes));

  for (;;) {
    // Waiting for a request again: the newest connection to close for room.
    state->connections.splice(state->connections.end(), state->connections, connection);
    connection->reading = true;
    http::request_parser<http::string_body> parser;
    parser.header_limit(limits.request_bytes);
    parser.body_limit(limits.request_bytes);
    const beast::error_code read_error = co_await read_request(stream, buffer, parser, limits);
    connection->reading = false;
    if (state->stopped || connection->evicted) co_return;

    Response response;
    if (read_error) {
      std::optional<Response> refused = refusal(read_error);
      if (!refused) break;
      response = std::move(*refused);
      response.keep_alive(false);
      response.prepare_payload();
    } else {
      const Request& request = parser.get();
      response = answer(request, state->source);
      response.keep_alive(request.keep_alive());
      response.prepare_payload();
      // A HEAD answer carries the length of the body it leaves out.
      if (request.method() == http::verb::head) response.body().clear();
    }

    stream.expires_after(limits.deadline);
    auto [write_error, written] = co_await http::async_write(stream, response, kAsTuple);
    if (state->stopped || write_error || !response.keep_alive()) break;
  }
  if (state->stopped) co_return;
  beast::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

asio::awaitable<void> accept_connections(std::shared_ptr<State> state) {
  for (;;) {
    auto [error, socket] = co_await state->acceptor.async_accept(kAsTuple);
    if (state->stopped) co_return;
    if (error) {
      logger(kLogTarget).debug("Failed to accept a metrics connection: {}", error.message());
      state->backoff.expires_after(kAcceptBackoff);
      (void)co_await state->backoff.async_wait(kAsTuple);
      if (state->stopped) co_return;
      continue;
    }
    if (!make_room(*state)) continue;  // closes `socket`
    // Listed before the coroutine starts, so that the next accept counts it.
    const ConnectionHandle connection =
        state->connections.emplace(state->connections.end(), std::move(socket));
    asio::co_spawn(state->executor, serve_connection(state, connection), asio::detached);
  }
}

}  // namespace

Result<MetricsServer> MetricsServer::listen(asio::any_io_executor executor,
                                            const ListenAddress& address, MetricsSource& source,
                                            ServerLimits limits) {
  boost::system::error_code error;
  tcp::resolver resolver(executor);
  const auto endpoints =
      resolver.resolve(address.host, std::to_string(address.port),
                       tcp::resolver::passive | tcp::resolver::numeric_service, error);
  if (error) return fail(error.message());
  if (endpoints.empty()) return fail("the host has no address");

  auto state = std::make_shared<State>(executor, source, limits);
  const tcp::endpoint endpoint = endpoints.begin()->endpoint();
  tcp::acceptor& acceptor = state->acceptor;
  acceptor.open(endpoint.protocol(), error);
  if (!error) acceptor.set_option(tcp::acceptor::reuse_address(true), error);
  if (!error) acceptor.bind(endpoint, error);
  if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error) return fail(error.message());
  return MetricsServer(std::move(state));
}

MetricsServer::~MetricsServer() {
  if (!state_) return;  // moved from
  state_->stopped = true;
  boost::system::error_code ignored;
  state_->acceptor.close(ignored);
  state_->backoff.cancel();
  for (Connection& connection : state_->connections)
    connection.stream.close();
}

void MetricsServer::start() {
  asio::co_spawn(state_->executor, accept_connections(state_), asio::detached);
}

tcp::endpoint MetricsServer::local_endpoint() const {
  boost::system::error_code ignored;
  return state_->acceptor.local_endpoint(ignored);
}

}  // namespace quillon::metrics
