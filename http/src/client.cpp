#include "http/client.hpp"

#include <curl/curl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/append.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/basic_waitable_timer.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/defer.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <charconv>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <functional>
#include <limits>
#include <mutex>
#include <new>
#include <unordered_map>

#include "http/body_buffer.hpp"
#include "http/url.hpp"
#include "text/ascii.hpp"

namespace http {
namespace {

namespace asio = boost::asio;
using boost::system::error_code;
using Outcome = std::expected<Response, Error>;
// The client's strand and the I/O objects bound to it keep the strand's own type: wrapped in
// `any_io_executor`, each copy of it (every handler's executor) would be a heap allocation.
using Strand = asio::strand<asio::any_io_executor>;
using Timer = asio::basic_waitable_timer<std::chrono::steady_clock,
                                         asio::wait_traits<std::chrono::steady_clock>, Strand>;

// libcurl keeps process-wide state that must be set up once, before the first handle.
[[nodiscard]] bool init_curl_once() {
  static std::once_flag once;
  static CURLcode result = CURLE_OK;
  std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  return result == CURLE_OK;
}

Error error_from(CURLcode code, const char* detail = nullptr) {
  const char* text = detail != nullptr && detail[0] != '\0' ? detail : curl_easy_strerror(code);
  return Error{.message = redact_urls_in(text), .curl_code = static_cast<int>(code)};
}

// The certificates TLS peers are verified against, when not the system store's.
struct Trust {
  std::optional<std::string> file;
  std::optional<std::string> directory;
};

std::optional<std::string> non_empty_variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] == '\0') return std::nullopt;
  return std::string(value);
}

Trust trust_from_environment() {
  return Trust{.file = non_empty_variable("SSL_CERT_FILE"),
               .directory = non_empty_variable("SSL_CERT_DIR")};
}

// Keepalive probes on an idle connection: a peer that vanished without closing it (a host
// that rebooted, a NAT or firewall that dropped the flow) is found within about two minutes
// instead of the kernel's two hours, and a pooled connection to it is not reused.
constexpr int kKeepaliveIdleSeconds = 60;
constexpr int kKeepaliveIntervalSeconds = 15;
constexpr int kKeepaliveProbes = 4;

// Best effort: a socket that refuses an option still carries the exchange.
void enable_keepalive(int socket) {
  const int on = 1;
  ::setsockopt(socket, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  ::setsockopt(socket, IPPROTO_TCP, TCP_KEEPIDLE, &kKeepaliveIdleSeconds,
               sizeof kKeepaliveIdleSeconds);
  ::setsockopt(socket, IPPROTO_TCP, TCP_KEEPINTVL, &kKeepaliveIntervalSeconds,
               sizeof kKeepaliveIntervalSeconds);
  ::setsockopt(socket, IPPROTO_TCP, TCP_KEEPCNT, &kKeepaliveProbes, sizeof kKeepaliveProbes);
}

// What the awaiting side receives when it gave up on the exchange.
Error cancelled_error() {
  return error_from(CURLE_ABORTED_BY_CALLBACK);
}

// A header line as libcurl hands it over ends in CRLF.
std::string_view trim_header(std::string_view text) {
  return text::trim(text, text::kBlanks, " \t\r\n");
}

// A line break in a header would let a value smuggle further headers, or a second request, onto
// the wire; tokens and header values come from peers and configuration.
bool breaks_header_line(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

const char* method_name(Method method) {
  switch (method) {
    case Method::kGet:
      return "GET";
    case Method::kPost:
      return "POST";
    case Method::kPatch:
      return "PATCH";
  }
  return "GET";
}

std::string url_with_query(const Request& request) {
  if (request.query.empty()) return request.url;
  std::string_view url = request.url;
  std::size_t hash = url.find('#');
  std::string out(url.substr(0, hash));
  char separator = out.find('?') == std::string::npos ? '?' : '&';
  for (const auto& [name, value] : request.query) {
    out += separator;
    out += form_encode(name);
    out += '=';
    out += form_encode(value);
    separator = '&';
  }
  if (hash != std::string_view::npos) out += url.substr(hash);
  return out;
}

// Resumes the coroutine awaiting an exchange with its outcome.
using Handler = std::move_only_function<void(Outcome)>;

// One exchange, from the moment its request reaches the strand until its outcome is handed to
// the awaiting coroutine. Touched on the client's strand only, and by PendingExchanges when the
// execution context shuts down.
struct Transfer {
  explicit Transfer(Request request) : request(std::move(request)) {}
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  Request request;
  std::string url;
  CURL* easy = nullptr;
  curl_slist* header_lines = nullptr;
  char error_text[CURL_ERROR_SIZE] = {};
  Response response;
  // The body of `response` while it arrives.
  BodyBuffer body;
  // The blank line after the head of a final (non-1xx) response has been read.
  bool head_complete = false;
  // The body reached the request's body limit and reading stopped there.
  bool body_cut = false;
  bool cancel_requested = false;
  bool finished = false;
  // Resumes the awaiting coroutine; empty once the outcome has been handed over.
  Handler handler;
};

// What a client gives up when its execution context shuts down.
class HandlerOwner {
 public:
  // The completion handlers of the exchanges in flight, which the owner no longer holds.
  virtual std::vector<Handler> take_handlers() = 0;

 protected:
  ~HandlerOwner() = default;
};

// An exchange in flight holds its awaiting coroutine's completion handler, and through it the
// coroutine, which holds the client: a cycle that only the execution context can break. When
// it shuts down (an io_context being destroyed), this service destroys the handlers that the
// clients of that context still hold, and with them the suspended coroutines, as the context
// does with the handlers in its own queues.
class PendingExchanges final : public asio::execution_context::service {
 public:
  using key_type = PendingExchanges;
  static inline asio::execution_context::id id;

  explicit PendingExchanges(asio::execution_context& context) : service(context) {}

  void enrol(const std::shared_ptr<HandlerOwner>& owner) {
    const std::lock_guard lock(mutex_);
    owners_.emplace(owner.get(), owner);
  }

  void withdraw(const HandlerOwner* owner) {
    const std::lock_guard lock(mutex_);
    owners_.erase(owner);
  }

 private:
  void shutdown() override {
    std::vector<std::shared_ptr<HandlerOwner>> owners;
    {
      const std::lock_guard lock(mutex_);
      for (const auto& [key, owner] : owners_) {
        if (auto alive = owner.lock()) owners.push_back(std::move(alive));
      }
    }
    std::vector<Handler> handlers;
    for (const auto& owner : owners) {
      std::ranges::move(owner->take_handlers(), std::back_inserter(handlers));
    }
    // Destroying a handler destroys its coroutine, which may drop the last reference to a
    // client; the owners are kept until then.
    handlers.clear();
  }

  std::mutex mutex_;
  std::unordered_map<const HandlerOwner*, std::weak_ptr<HandlerOwner>> owners_;
};

// libcurl calls back through C frames, which no exception may unwind. A callback that fails (a
// reply too large for memory) fails its transfer instead of the process.
template <typename Result, typename Body>
Result without_throwing(Result on_failure, Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return on_failure;
  }
}

// Past the request's body limit only what fits is kept, and the short count returned makes
// libcurl end the transfer (CURLE_WRITE_ERROR) before it inflates any more of the reply.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  return without_throwing<size_t>(0, [&] {
    Transfer& transfer = *static_cast<Transfer*>(user);
    const std::string_view chunk(data, size * count);
    const std::optional<std::size_t>& limit = transfer.request.body_limit;
    if (limit && chunk.size() > *limit - transfer.body.size()) {
      const std::size_t room = *limit - transfer.body.size();
      transfer.body.append(chunk.substr(0, room));
      transfer.body_cut = true;
      return room;
    }
    transfer.body.append(chunk);
    return chunk.size();
  });
}

std::string limit_text(std::size_t limit) {
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  if (limit != 0 && limit % kMiB == 0) return std::to_string(limit / kMiB) + " MiB";
  return std::to_string(limit) + " bytes";
}

Error body_limit_error(std::size_t limit) {
  return Error{.message = "the reply is larger than the limit of " + limit_text(limit),
               .curl_code = CURLE_WRITE_ERROR};
}

void record_header_line(Transfer& transfer, std::string_view line) {
  Response& response = transfer.response;
  if (line.starts_with("HTTP/")) {
    // A new head: an interim 1xx response, or the final one, replaces what came before.
    response.headers.clear();
    response.status = 0;
    transfer.head_complete = false;
    std::size_t space = line.find(' ');
    if (space != std::string_view::npos) {
      std::string_view code = line.substr(space + 1, 3);
      std::from_chars(code.data(), code.data() + code.size(), response.status);
    }
    return;
  }
  if (transfer.head_complete || line.empty()) return;  // trailers of a chunked body
  if (line == "\r\n" || line == "\n") {
    transfer.head_complete = response.status >= 200;
    return;
  }
  std::string_view content = trim_header(line);
  if ((line.front() == ' ' || line.front() == '\t') && !response.headers.empty()) {
    // An obsolete folded continuation of the previous header.
    response.headers.back().value += ' ';
    response.headers.back().value += content;
    return;
  }
  std::size_t colon = content.find(':');
  if (colon == std::string_view::npos) return;
  response.headers.push_back(
      Header{.name = text::ascii_lower(trim_header(content.substr(0, colon))),
             .value = std::string(trim_header(content.substr(colon + 1)))});
}

size_t on_header_line(char* data, size_t size, size_t count, void* user) {
  return without_throwing<size_t>(0, [&] {
    record_header_line(*static_cast<Transfer*>(user), std::string_view(data, size * count));
    return size * count;
  });
}

}  // namespace

std::optional<std::string_view> Response::header(std::string_view name) const {
  for (const Header& header : headers) {
    if (text::equals_ignoring_case(header.name, name)) {
      return header.value;
    }
  }
  return std::nullopt;
}

// The shared state of every copy of a Client: the multi handle with its connection pool, the
// sockets libcurl asked to watch, its timer, and the transfers in flight.
//
// libcurl is only ever called on `strand_`, except in the destructor, which runs when nothing
// else can reach this object any more. Waits on sockets and on the timer hold weak references,
// so a pooled but idle client is freed as soon as its last copy goes; a transfer in flight holds
// a strong one through the coroutine that awaits it.
struct Client::Impl final : HandlerOwner, std::enable_shared_from_this<Client::Impl> {
  // One socket libcurl asked to watch. libcurl owns the descriptor: it is released, never
  // closed, before libcurl closes it.
  struct Watch {
    Watch(const Strand& strand, curl_socket_t socket) : socket(socket), descriptor(strand) {}
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;
    ~Watch() {
      if (descriptor.is_open()) descriptor.release();
    }

    curl_socket_t socket;
    asio::posix::basic_stream_descriptor<Strand> descriptor;
    int wanted = 0;  // CURL_POLL_IN, CURL_POLL_OUT or both
    bool reading = false;
    bool writing = false;
  };

  // Lives in the awaiting coroutine's cancellation slot; may be invoked on any thread.
  struct CancelTransfer {
    Strand strand;
    std::weak_ptr<Impl> impl;
    std::weak_ptr<Transfer> transfer;

    void operator()(asio::cancellation_type type) const {
      if (type == asio::cancellation_type::none) return;
      asio::post(strand, [impl = impl, transfer = transfer] {
        std::shared_ptr<Impl> self = impl.lock();
        std::shared_ptr<Transfer> target = transfer.lock();
        if (self && target) self->abort(*target);
      });
    }
  };

  Impl(const asio::any_io_executor& executor, ClientOptions options, Trust trust, CURLM* multi)
      : strand_(asio::make_strand(executor)),
        options_(std::move(options)),
        trust_(std::move(trust)),
        multi_(multi),
        timer_(strand_),
        pending_(
            asio::use_service<PendingExchanges>(asio::query(executor, asio::execution::context))) {
    curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &Impl::on_socket);
    curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &Impl::on_timer);
    curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
    if (options_.pooled_connections) {
      curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS,
                        static_cast<long>(std::min<std::size_t>(*options_.pooled_connections,
                                                                std::numeric_limits<long>::max())));
    }
  }

  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  ~Impl() {
    pending_.withdraw(this);
    closing_ = true;
    // Transfers still here lost their awaiting coroutine with the io_context; release them.
    for (auto& [easy, transfer] : transfers_) {
      curl_multi_remove_handle(multi_, easy);
      release(*transfer);
    }
    transfers_.clear();
    for (CURL* easy : spare_handles_)
      curl_easy_cleanup(easy);
    curl_multi_cleanup(multi_);  // closes the pooled connections through on_close_socket
    for (auto& [socket, watch] : watches_) {
      watch->descriptor.release();
    }
  }

  std::vector<Handler> take_handlers() override {
    std::vector<Handler> handlers;
    for (auto& [easy, transfer] : transfers_) {
      if (transfer->handler) handlers.push_back(std::move(transfer->handler));
    }
    return handlers;
  }

  static asio::awaitable<Outcome> perform(std::shared_ptr<Impl> self, Request request) {
    if (!self) co_return std::unexpected(error_from(CURLE_FAILED_INIT));
    auto transfer = std::make_shared<Transfer>(std::move(request));
    co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(Outcome)>(
        [self](auto handler, std::shared_ptr<Transfer> transfer) {
          self->initiate(std::move(handler), std::move(transfer));
        },
        asio::use_awaitable, std::move(transfer));
  }

  template <typename AwaitingHandler>
  void initiate(AwaitingHandler handler, std::shared_ptr<Transfer> transfer) {
    auto slot = asio::get_associated_cancellation_slot(handler);
    if (slot.is_connected()) {
      slot.template emplace<CancelTransfer>(strand_, weak_from_this(), transfer);
    }
    // Deferred rather than posted: the exchange continues the coroutine that is suspending right
    // now, so the runtime may queue it on this thread instead of waking another.
    asio::defer(strand_, [self = shared_from_this(), transfer = std::move(transfer),
                          handler = std::move(handler)]() mutable {
      transfer->handler = [handler = std::move(handler)](Outcome outcome) mutable {
        // Deferred to the coroutine's own executor: it resumes once the handler on the strand
        // that finished the exchange has returned, and the runtime may queue it on that thread
        // instead of waking another.
        const auto executor = asio::get_associated_executor(handler);
        asio::defer(executor, asio::append(std::move(handler), std::move(outcome)));
      };
      self->start(transfer);
    });
  }

  void start(const std::shared_ptr<Transfer>& transfer) {
    if (transfer->cancel_requested) {
      finish(*transfer, std::unexpected(cancelled_error()));
      return;
    }
    std::optional<Error> error;
    try {
      error = configure(*transfer);
    } catch (const std::bad_alloc&) {
      error = error_from(CURLE_OUT_OF_MEMORY);
    }
    if (error) {
      finish(*transfer, std::unexpected(std::move(*error)));
      return;
    }
    transfers_.emplace(transfer->easy, transfer);
    if (CURLMcode code = curl_multi_add_handle(multi_, transfer->easy); code != CURLM_OK) {
      transfers_.erase(transfer->easy);
      finish(*transfer, std::unexpected(Error{.message = curl_multi_strerror(code),
                                              .curl_code = CURLE_FAILED_INIT}));
    }
  }

  void abort(Transfer& transfer) {
    if (transfer.finished) return;
    transfer.cancel_requested = true;
    auto entry = transfers_.find(transfer.easy);
    if (transfer.easy == nullptr || entry == transfers_.end()) return;  // start() will see it
    std::shared_ptr<Transfer> keep = std::move(entry->second);
    transfers_.erase(entry);
    // Removing a transfer part-way closes its connection rather than returning it to the pool.
    curl_multi_remove_handle(multi_, transfer.easy);
    finish(transfer, std::unexpected(cancelled_error()));
  }

  // Hands the outcome over. The easy handle must no longer be in the multi handle.
  void finish(Transfer& transfer, Outcome outcome) {
    release(transfer);
    if (!transfer.handler) return;
    Handler handler = std::move(transfer.handler);
    handler(std::move(outcome));
  }

  // Gives the transfer's easy handle and header lines back.
  void release(Transfer& transfer) {
    transfer.finished = true;
    if (transfer.easy != nullptr) recycle(transfer.easy);
    transfer.easy = nullptr;
    curl_slist_free_all(transfer.header_lines);
    transfer.header_lines = nullptr;
  }

  // A handle that served an exchange keeps its buffers and the options every exchange shares
  // for the next one; configure() sets each option that differs between exchanges, every time.
  void recycle(CURL* easy) {
    if (closing_ || spare_handles_.size() >= kSpareHandles) {
      curl_easy_cleanup(easy);
      return;
    }
    spare_handles_.push_back(easy);
  }

  CURL* handle() {
    if (!spare_handles_.empty()) {
      CURL* easy = spare_handles_.back();
      spare_handles_.pop_back();
      return easy;
    }
    CURL* easy = curl_easy_init();
    if (easy != nullptr) set_shared_options(easy);
    return easy;
  }

  // The options that are the same for every exchange of this client.
  void set_shared_options(CURL* easy) {
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &on_header_line);
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &Impl::on_open_socket);
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, this);
    curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, &Impl::on_close_socket);
    curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, this);
    // TLS 1.0 and 1.1 are broken and long retired; no peer of the daemon should need them.
    curl_easy_setopt(easy, CURLOPT_SSLVERSION, CURL_SSLVERSION_TLSv1_2);
    if (trust_.file || trust_.directory) {
      // A null path drops libcurl's built-in one, so nothing but the named certificates is
      // trusted.
      curl_easy_setopt(easy, CURLOPT_CAINFO, trust_.file ? trust_.file->c_str() : nullptr);
      curl_easy_setopt(easy, CURLOPT_CAPATH,
                       trust_.directory ? trust_.directory->c_str() : nullptr);
    }
    if (options_.idle_timeout) {
      curl_easy_setopt(easy, CURLOPT_MAXAGE_CONN,
                       static_cast<long>(options_.idle_timeout->count()));
    }
    if (options_.accept_compressed) {
      curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "gzip, br, deflate");
    }
  }

  [[nodiscard]] std::optional<Error> configure(Transfer& transfer) {
    const Request& request = transfer.request;
    transfer.easy = handle();
    if (transfer.easy == nullptr) return error_from(CURLE_FAILED_INIT);
    CURL* easy = transfer.easy;

    std::vector<std::string> lines;
    auto add_header = [&](std::string_view name, std::string_view value) {
      // "name:" with nothing after it would tell libcurl to drop the header; "name;" sends it
      // with an empty value.
      lines.push_back(std::string(name) + (value.empty() ? ";" : ": ") + std::string(value));
    };
    for (const Headers* headers : {&std::as_const(options_.default_headers), &request.headers}) {
      for (const Header& header : *headers) {
        if (breaks_header_line(header.name) || breaks_header_line(header.value) ||
            header.name.find(':') != std::string::npos) {
          return Error{.message = "header " + header.name + " holds a line break or a colon",
                       .curl_code = CURLE_BAD_FUNCTION_ARGUMENT};
        }
        add_header(header.name, header.value);
      }
    }
    if (request.json_body) {
      add_header("content-type", "application/json");
    } else if (request.method != Method::kGet) {
      lines.emplace_back("content-type:");  // libcurl would claim a form body
    }
    if (request.bearer_token) {
      if (breaks_header_line(*request.bearer_token)) {
        return Error{.message = "bearer token holds a line break",
                     .curl_code = CURLE_BAD_FUNCTION_ARGUMENT};
      }
      add_header("authorization", "Bearer " + *request.bearer_token);
    }
    // Waiting for "100 Continue" before a large body costs a round trip, or a second when the
    // server does not answer it.
    lines.emplace_back("expect:");
    for (const std::string& line : lines) {
      curl_slist* appended = curl_slist_append(transfer.header_lines, line.c_str());
      if (appended == nullptr) return error_from(CURLE_OUT_OF_MEMORY);
      transfer.header_lines = appended;
    }

    transfer.url = url_with_query(request);
    // The handle may come from an earlier exchange: every option set here is set every time.
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer.error_text);
    curl_easy_setopt(easy, CURLOPT_URL, transfer.url.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer.header_lines);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);

    if (request.method == Method::kGet && !request.json_body) {
      curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
      curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, nullptr);
    } else {
      const std::string empty;
      const std::string& body = request.json_body ? *request.json_body : empty;
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, body.c_str());
      curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST,
                       request.method == Method::kPost ? nullptr : method_name(request.method));
    }

    // libcurl reads 0 as "no limit".
    const auto limit = request.timeout ? request.timeout : options_.timeout;
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS,
                     limit ? std::max<long>(1, static_cast<long>(limit->count())) : 0L);
    return std::nullopt;
  }

  // Lets libcurl act on a socket (or on its timeout), then hands over what it has finished.
  void act(curl_socket_t socket, int events) {
    int running = 0;
    curl_multi_socket_action(multi_, socket, events, &running);
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
      if (message->msg != CURLMSG_DONE) continue;
      CURL* easy = message->easy_handle;
      CURLcode code = message->data.result;
      auto entry = transfers_.find(easy);
      if (entry == transfers_.end()) continue;  // every handle in the multi handle is filed
      curl_multi_remove_handle(multi_, easy);
      std::shared_ptr<Transfer> transfer = std::move(entry->second);
      transfers_.erase(entry);
      finish(*transfer, outcome_of(*transfer, code));
    }
  }

  static Outcome outcome_of(Transfer& transfer, CURLcode code) {
    if (!transfer.head_complete) {
      // No complete response head arrived. libcurl takes a connection closed part-way through
      // the head for the end of a response; it is not one.
      if (code == CURLE_OK) code = CURLE_WEIRD_SERVER_REPLY;
      return std::unexpected(error_from(code, transfer.error_text));
    }
    Response response = std::move(transfer.response);
    response.body = transfer.body.take();
    if (transfer.body_cut) {
      response.body_cut = true;
      response.body_error = body_limit_error(*transfer.request.body_limit);
    } else if (code != CURLE_OK) {
      response.body_error = error_from(code, transfer.error_text);
    }
    return response;
  }

  void arm(const std::shared_ptr<Watch>& watch) {
    if ((watch->wanted & CURL_POLL_IN) != 0 && !watch->reading) {
      watch->reading = true;
      watch->descriptor.async_wait(asio::posix::descriptor_base::wait_read,
                                   [self = weak_from_this(), watch](error_code error) {
                                     if (auto strong = self.lock())
                                       strong->on_ready(watch, CURL_CSELECT_IN, error);
                                   });
    }
    if ((watch->wanted & CURL_POLL_OUT) != 0 && !watch->writing) {
      watch->writing = true;
      watch->descriptor.async_wait(asio::posix::descriptor_base::wait_write,
                                   [self = weak_from_this(), watch](error_code error) {
                                     if (auto strong = self.lock())
                                       strong->on_ready(watch, CURL_CSELECT_OUT, error);
                                   });
    }
  }

  void on_ready(const std::shared_ptr<Watch>& watch, int direction, error_code error) {
    bool reading = direction == CURL_CSELECT_IN;
    (reading ? watch->reading : watch->writing) = false;
    // Released (libcurl is done with the socket) or cancelled since the wait began.
    if (!watch->descriptor.is_open() || error == asio::error::operation_aborted) return;
    // libcurl stopped asking for this direction while the wait was pending.
    if ((watch->wanted & (reading ? CURL_POLL_IN : CURL_POLL_OUT)) == 0) return;
    act(watch->socket, error ? CURL_CSELECT_ERR : direction);
    if (watch->descriptor.is_open()) arm(watch);
  }

  void forget(curl_socket_t socket) noexcept {
    auto entry = watches_.find(socket);
    if (entry == watches_.end()) return;
    entry->second->descriptor.release();  // cancels its waits; the socket stays libcurl's
    watches_.erase(entry);
  }

  void watch(curl_socket_t socket, int what) {
    if (what == CURL_POLL_REMOVE) {
      // Most often a connection going back to the pool: its registration with the reactor is
      // kept for the next exchange on it (a wait still pending sees `wanted` cleared and does
      // nothing), and dropped when libcurl closes the socket.
      if (auto entry = watches_.find(socket); entry != watches_.end()) entry->second->wanted = 0;
      return;
    }
    if (closing_) return;
    std::shared_ptr<Watch>& watch = watches_[socket];
    if (!watch) {
      watch = std::make_shared<Watch>(strand_, socket);
      error_code error;
      watch->descriptor.assign(socket, error);
      if (error) {
        watches_.erase(socket);
        throw boost::system::system_error(error);
      }
    }
    watch->wanted = what;
    arm(watch);
  }

  void set_timer(long timeout_ms) {
    timer_.cancel();
    const std::uint64_t generation = ++timer_generation_;
    if (timeout_ms < 0 || closing_) return;
    // libcurl must not be called back from inside this callback: a zero delay is deferred to the
    // strand, which costs no system call where arming the timer costs one or two.
    if (timeout_ms == 0) {
      asio::defer(strand_, [weak = weak_from_this(), generation] {
        auto strong = weak.lock();
        if (strong && strong->timer_generation_ == generation) strong->act(CURL_SOCKET_TIMEOUT, 0);
      });
      return;
    }
    timer_.expires_after(std::chrono::milliseconds(timeout_ms));
    timer_.async_wait([weak = weak_from_this()](error_code error) {
      if (error) return;
      if (auto strong = weak.lock()) strong->act(CURL_SOCKET_TIMEOUT, 0);
    });
  }

  static int on_socket(CURL* /*easy*/, curl_socket_t socket, int what, void* user,
                       void* /*socket_data*/) {
    return without_throwing(-1, [&] {
      static_cast<Impl*>(user)->watch(socket, what);
      return 0;
    });
  }

  static int on_timer(CURLM* /*multi*/, long timeout_ms, void* user) {
    return without_throwing(-1, [&] {
      static_cast<Impl*>(user)->set_timer(timeout_ms);
      return 0;
    });
  }

  static curl_socket_t on_open_socket(void* user, curlsocktype /*purpose*/,
                                      curl_sockaddr* address) {
    int socket = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    if (socket < 0) return CURL_SOCKET_BAD;
    if (address->socktype == SOCK_STREAM &&
        (address->family == AF_INET || address->family == AF_INET6)) {
      enable_keepalive(socket);
    }
    static_cast<Impl*>(user)->connections_opened_.fetch_add(1, std::memory_order_relaxed);
    // The number was free, so a watch still filed under it belongs to a socket that is gone.
    static_cast<Impl*>(user)->forget(socket);
    return socket;
  }

  static int on_close_socket(void* user, curl_socket_t socket) {
    static_cast<Impl*>(user)->forget(socket);
    return ::close(socket);
  }

  Strand strand_;
  ClientOptions options_;
  Trust trust_;
  CURLM* multi_;
  Timer timer_;
  // Counts the timeouts libcurl asked for; a deferred zero delay acts only if it is still the
  // latest (libcurl may have replaced or deleted it since).
  std::uint64_t timer_generation_ = 0;
  std::unordered_map<curl_socket_t, std::shared_ptr<Watch>> watches_;
  std::unordered_map<CURL*, std::shared_ptr<Transfer>> transfers_;
  std::atomic<std::uint64_t> connections_opened_{0};
  static constexpr std::size_t kSpareHandles = 4;
  std::vector<CURL*> spare_handles_;
  bool closing_ = false;
  PendingExchanges& pending_;
};

std::expected<Client, Error> Client::create(boost::asio::any_io_executor executor,
                                            ClientOptions options) {
  if (!init_curl_once()) return std::unexpected(error_from(CURLE_FAILED_INIT));
  CURLM* multi = curl_multi_init();
  if (multi == nullptr) return std::unexpected(error_from(CURLE_FAILED_INIT));
  auto impl = std::make_shared<Impl>(executor, std::move(options), trust_from_environment(), multi);
  impl->pending_.enrol(impl);
  return Client(std::move(impl));
}

std::uint64_t Client::connections_opened() const {
  return impl_->connections_opened_.load(std::memory_order_relaxed);
}

Client::Client(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

Client::~Client() = default;

boost::asio::awaitable<std::expected<Response, Error>> Client::send(Request request) const {
  // Not a coroutine itself: the exchange holds the shared state, never this handle.
  return Impl::perform(impl_, std::move(request));
}

}  // namespace http
