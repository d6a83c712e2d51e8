#pragma once

// The metrics endpoint: a small HTTP/1.1 server on the daemon's own runtime, one coroutine per
// connection.
//
//   GET /metrics   the exposition text (exposition.hpp)
//   GET /healthz   200 "ok" once start-up is done, while the daemon makes progress, else 503
//                  and the reason
//   GET /livez     200 "ok" while the daemon makes progress, start-up included, else 503 and
//                  the reason
//   GET /readyz    200 "ok" once start-up is done and the latest discovery succeeded, else 503
//                  and the reason
//   HEAD           as GET, without the body
//   another method 405, on any path
//   another path   404
//
// A slow or hostile client holds up nothing but its own connection: a request's head and body
// are capped, reading a request and writing an answer have deadlines, and at most a few
// connections are open at once. One more closes the connection that has waited longest for its
// request, so that connections which never finish one cannot keep a scrape out; only when every
// connection is busy answering is the new one closed instead.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "quillon/error.hpp"
#include "quillon/metrics/listen_address.hpp"

namespace quillon::metrics {

// The checks the endpoint answers: /healthz, /livez and /readyz.
enum class Probe { kHealth, kLiveness, kReadiness };

// What the endpoint serves. Called on the server's executor while it answers a request.
class MetricsSource {
 public:
  virtual ~MetricsSource() = default;
  [[nodiscard]] virtual std::string metrics_text() = 0;
  // Nothing while the daemon passes the check; otherwise why not, on one line.
  [[nodiscard]] virtual std::optional<std::string> problem(Probe probe) = 0;
};

struct ServerLimits {
  std::size_t connections = 8;
  // The most bytes of a request's head; a request body may have as many.
  std::uint32_t request_bytes = 8 * 1024;
  // The time allowed for a request to begin, for its body, and for writing one answer. An idle
  // kept-alive connection is closed when it runs out.
  std::chrono::milliseconds deadline = std::chrono::seconds(10);
  // The time allowed for a request's whole head, from its first byte.
  std::chrono::milliseconds head_deadline = std::chrono::seconds(3);
};

namespace detail {
struct ServerState;
}  // namespace detail

class MetricsServer {
 public:
  // Binds and listens on `address` (a host name is looked up here, on the calling thread), but
  // accepts nothing before start(). Fails with the reason the address cannot be listened on.
  // `source` must outlive the server.
  [[nodiscard]] static Result<MetricsServer> listen(boost::asio::any_io_executor executor,
                                                    const ListenAddress& address,
                                                    MetricsSource& source,
                                                    ServerLimits limits = {});

  // Stops listening and closes every connection; `source` is not called afterwards. Call on
  // the executor.
  ~MetricsServer();
  MetricsServer(MetricsServer&&) noexcept = default;
  MetricsServer& operator=(MetricsServer&&) = delete;
  MetricsServer(const MetricsServer&) = delete;
  MetricsServer& operator=(const MetricsServer&) = delete;

  // Starts accepting connections on the executor; they are served until the server goes.
  void start();

  [[nodiscard]] boost::asio::ip::tcp::endpoint local_endpoint() const;

 private:
  explicit MetricsServer(std::shared_ptr<detail::ServerState> state) : state_(std::move(state)) {}
  // Shared with the coroutines of the listener and the connections, which outlive the server.
  std::shared_ptr<detail::ServerState> state_;
};

}  // namespace quillon::metrics
