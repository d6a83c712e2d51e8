#include "quillon/metrics/server.hpp"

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
#include <set>
#include <string_view>
#include <utility>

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

struct ServerState {
  ServerState(asio::any_io_executor executor, MetricsSource& source, ServerLimits limits)
      : executor(executor), acceptor(executor), backoff(executor), source(source), limits(limits) {}

  asio::any_io_executor executor;
  tcp::acceptor acceptor;
  asio::steady_timer backoff;
  MetricsSource& source;
  ServerLimits limits;
  std::set<beast::tcp_stream*> connections;
  bool stopped = false;
};

}  // namespace detail

namespace {

using State = detail::ServerState;

// Keeps a connection in the server's set while its coroutine runs, so that stopping the server
// can close it.
class Registration {
 public:
  Registration(State& state, beast::tcp_stream& stream) : state_(state), stream_(stream) {
    state_.connections.insert(&stream_);
  }
  ~Registration() { state_.connections.erase(&stream_); }
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;

 private:
  State& state_;
  beast::tcp_stream& stream_;
};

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
  const bool metrics = path == "/metrics";
  if (!metrics && path != "/healthz") {
    return text_response(http::status::not_found, "text/plain; charset=utf-8", "not found\n");
  }
  if (metrics) {
    return text_response(http::status::ok, kExpositionContentType, source.metrics_text());
  }
  if (std::optional<std::string> problem = source.health_problem()) {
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

asio::awaitable<void> serve_connection(std::shared_ptr<State> state, tcp::socket socket) {
  beast::tcp_stream stream(std::move(socket));
  const Registration registration(*state, stream);
  const ServerLimits limits = state->limits;
  beast::flat_buffer buffer(2 * static_cast<std::size_t>(limits.request_bytes));

  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.header_limit(limits.request_bytes);
    parser.body_limit(limits.request_bytes);
    stream.expires_after(limits.deadline);
    auto [read_error, read] = co_await http::async_read(stream, buffer, parser, kAsTuple);
    if (state->stopped) co_return;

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
      state->backoff.expires_after(kAcceptBackoff);
      (void)co_await state->backoff.async_wait(kAsTuple);
      if (state->stopped) co_return;
      continue;
    }
    if (state->connections.size() >= state->limits.connections) continue;  // closes `socket`
    asio::co_spawn(state->executor, serve_connection(state, std::move(socket)), asio::detached);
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
  for (beast::tcp_stream* stream : state_->connections)
    stream->close();
}

void MetricsServer::start() {
  asio::co_spawn(state_->executor, accept_connections(state_), asio::detached);
}

tcp::endpoint MetricsServer::local_endpoint() const {
  boost::system::error_code ignored;
  return state_->acceptor.local_endpoint(ignored);
}

}  // namespace quillon::metrics
