#include "http/client.hpp"

#include <brotli/encode.h>
#include <curl/curl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "http/body_text.hpp"
#include "test_support/fake_server.hpp"
#include "test_support/scoped_variable.hpp"
#include "test_support/test_ca.hpp"
#include "test_support/tls_server.hpp"

namespace http {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;
using test_support::FakeServer;
using test_support::RecordedRequest;
using test_support::Reply;
using ::testing::ElementsAre;
using ::testing::MatchesRegex;
using Outcome = std::expected<Response, Error>;
using NamedValues = std::vector<std::pair<std::string, std::string>>;

// Runs `task` on `context` (with `threads` threads) until the context has nothing left to do.
// That run() returns at all also shows that the client leaves no timer or socket wait behind
// once its exchanges are over, even while its pooled connections stay open.
template <typename T>
T run(asio::io_context& context, asio::awaitable<T> task, int threads = 1) {
  std::optional<T> result;
  std::exception_ptr failure;
  asio::co_spawn(context, std::move(task), [&](std::exception_ptr error, T value) {
    failure = error;
    if (!error) result = std::move(value);
  });
  {
    std::vector<std::jthread> helpers;
    for (int i = 1; i < threads; ++i)
      helpers.emplace_back([&] { context.run(); });
    context.run();
  }
  context.restart();
  if (failure) std::rethrow_exception(failure);
  return std::move(*result);
}

Client make_client(asio::io_context& context, ClientOptions options = {}) {
  std::expected<Client, Error> client = Client::create(context.get_executor(), std::move(options));
  if (!client) throw std::runtime_error(client.error().message);
  return std::move(*client);
}

// The request's headers with one of `names`, in the order they were sent.
NamedValues headers_named(const RecordedRequest& request, const std::vector<std::string>& names) {
  NamedValues picked;
  for (const auto& header : request.headers) {
    if (std::ranges::find(names, header.first) != names.end()) picked.push_back(header);
  }
  return picked;
}

// Answers "/slow" after `delay` and everything else at once, echoing the path.
FakeServer::Handler slow_path_handler(std::chrono::milliseconds delay) {
  return [delay](const RecordedRequest& request) {
    Reply reply = Reply::text(200, "answer to " + request.path);
    if (request.path == "/slow") reply.delay = delay;
    return reply;
  };
}

// Runs the context until the server has seen `count` requests.
void run_until_received(asio::io_context& context, const FakeServer& server, std::size_t count) {
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (server.requests().size() < count && std::chrono::steady_clock::now() < deadline) {
    context.run_for(5ms);
  }
  ASSERT_EQ(server.requests().size(), count);
}

TEST(ClientTest, SendsMethodBodyHeadersAndQueryExactlyAsGiven) {
  FakeServer server;
  asio::io_context context;
  Client client =
      make_client(context, {.default_headers = {{"vostra-client", "cpp/2.1.6"}, {"x-empty", ""}}});
  struct Case {
    Method method;
    std::string url_suffix;
    std::optional<std::string> body;
    std::optional<std::string> token;
    std::string method_name;
    std::string target;
    NamedValues headers;
  };
  const std::string query = "filter=pda%3D%27Ab+c%27&page=1";
  std::vector<Case> cases = {
      {Method::kGet,
       "/api/records?sort=-created",
       std::nullopt,
       std::nullopt,
       "GET",
       "/api/records?sort=-created&" + query,
       {{"vostra-client", "cpp/2.1.6"}, {"x-empty", ""}, {"x-request", "r1"}}},
      {Method::kPost,
       "/sweep-deposit",
       R"({"deposit_request_pda":"Ab1"})",
       std::nullopt,
       "POST",
       "/sweep-deposit?" + query,
       {{"vostra-client", "cpp/2.1.6"},
        {"x-empty", ""},
        {"x-request", "r1"},
        {"content-type", "application/json"},
        {"content-length", "29"}}},
      {Method::kPatch,
       "/api/records/7",
       R"({"last_posted_unix":1})",
       "tok.en",
       "PATCH",
       "/api/records/7?" + query,
       {{"vostra-client", "cpp/2.1.6"},
        {"x-empty", ""},
        {"x-request", "r1"},
        {"content-type", "application/json"},
        {"authorization", "Bearer tok.en"},
        {"content-length", "22"}}},
      // libcurl would otherwise announce a form body that is not there.
      {Method::kPost,
       "/empty",
       std::nullopt,
       std::nullopt,
       "POST",
       "/empty?" + query,
       {{"vostra-client", "cpp/2.1.6"},
        {"x-empty", ""},
        {"x-request", "r1"},
        {"content-length", "0"}}},
      {Method::kGet,
       "/api/records/8",
       std::nullopt,
       std::nullopt,
       "GET",
       "/api/records/8?" + query,
       {{"vostra-client", "cpp/2.1.6"}, {"x-empty", ""}, {"x-request", "r1"}}},
  };
  // One client sends them in turn, so later exchanges run on handles that earlier ones used:
  // nothing of an earlier request (method, body, token) may carry over.
  for (const Case& c : cases) {
    Outcome outcome =
        run(context, client.send(Request{.method = c.method,
                                         .url = server.url() + c.url_suffix,
                                         .query = {{"filter", "pda='Ab c'"}, {"page", "1"}},
                                         .headers = {{"x-request", "r1"}},
                                         .json_body = c.body,
                                         .bearer_token = c.token}));
    ASSERT_TRUE(outcome) << outcome.error().message;
    EXPECT_EQ(outcome->status, 200);
  }
  std::vector<RecordedRequest> received = server.requests();
  ASSERT_EQ(received.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].method_name + " " + cases[i].url_suffix);
    EXPECT_EQ(received[i].method, cases[i].method_name);
    EXPECT_EQ(received[i].target, cases[i].target);
    EXPECT_EQ(received[i].body, cases[i].body.value_or(""));
    EXPECT_EQ(headers_named(received[i], {"vostra-client", "x-empty", "x-request", "content-type",
                                          "authorization", "content-length"}),
              cases[i].headers);
    // No compression was asked for, and no "Expect: 100-continue" round trip.
    EXPECT_EQ(received[i].header("accept-encoding"), std::nullopt);
    EXPECT_EQ(received[i].header("expect"), std::nullopt);
  }
}

// The machine's own name when it stands for 127.0.0.1, where the fake server listens. Unlike
// "localhost", which libcurl answers itself, it goes through the system resolver on its own
// thread, whose wake-up socket libcurl hands to the client to watch.
std::optional<std::string> loopback_host_name() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return std::nullopt;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(name, nullptr, &hints, &found) != 0) return std::nullopt;
  bool loopback = true;
  for (addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    loopback = loopback && reinterpret_cast<sockaddr_in*>(entry->ai_addr)->sin_addr.s_addr ==
                               htonl(INADDR_LOOPBACK);
  }
  ::freeaddrinfo(found);
  if (!loopback) return std::nullopt;
  return std::string(name);
}

TEST(ClientTest, ResolvesHostNamesWithoutBlocking) {
  std::optional<std::string> host = loopback_host_name();
  if (!host) GTEST_SKIP() << "this machine's name does not stand for 127.0.0.1";
  FakeServer server;
  asio::io_context context;
  Client client = make_client(context);
  std::string authority = *host + ":" + std::to_string(server.port());
  for (int i = 0; i < 3; ++i) {
    Outcome outcome = run(context, client.send(Request{.url = "http://" + authority + "/by-name"}));
    ASSERT_TRUE(outcome) << outcome.error().message;
    EXPECT_EQ(outcome->status, 200);
  }
  ASSERT_EQ(server.requests().size(), 3u);
  EXPECT_EQ(server.requests()[0].header("host"), authority);
  EXPECT_EQ(server.connections_accepted(), 1);
}

TEST(ClientTest, ReturnsStatusHeadersAndBodyOfTheFinalResponse) {
  FakeServer server;
  server.enqueue(Reply{.status = 201,
                       .headers = {{"X-Trace", "abc"}, {"Content-Type", "application/json"}},
                       .body = R"({"id":"1"})"});
  // An interim response first, and the server closes the connection after this one.
  server.enqueue(Reply{.raw = "HTTP/1.1 100 Continue\r\nx-interim: 1\r\n\r\n"
                              "HTTP/1.1 503 Service Unavailable\r\nRetry-After: 3\r\n"
                              "content-length: 4\r\n\r\nbusy"});
  server.enqueue(Reply::text(200, "again"));
  asio::io_context context;
  Client client = make_client(context);
  Request request{.url = server.url() + "/x"};

  Outcome created = run(context, client.send(request));
  ASSERT_TRUE(created) << created.error().message;
  EXPECT_EQ(created->status, 201);
  EXPECT_THAT(created->headers,
              ElementsAre(Header{"x-trace", "abc"}, Header{"content-type", "application/json"},
                          Header{"content-length", "10"}));
  EXPECT_EQ(created->header("X-TRACE"), "abc");
  EXPECT_EQ(created->header("x-missing"), std::nullopt);
  EXPECT_EQ(created->body, R"({"id":"1"})");
  EXPECT_FALSE(created->body_error);

  Outcome busy = run(context, client.send(request));
  ASSERT_TRUE(busy) << busy.error().message;
  EXPECT_EQ(busy->status, 503);
  EXPECT_THAT(busy->headers,
              ElementsAre(Header{"retry-after", "3"}, Header{"content-length", "4"}));
  EXPECT_EQ(busy->body, "busy");

  // The closed connection is not reused.
  Outcome again = run(context, client.send(request));
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(again->body, "again");
  EXPECT_EQ(server.connections_accepted(), 2);
}

TEST(ClientTest, ReusesOneConnectionForSequentialRequestsFromEveryCopy) {
  FakeServer server;
  asio::io_context context;
  Client client = make_client(context, {.idle_timeout = 30s});
  Client copy = client;
  int answered =
      run(context, [](Client client, Client copy, std::string url) -> asio::awaitable<int> {
        int answered = 0;
        for (int i = 0; i < 100; ++i) {
          Client& sender = i % 2 == 0 ? client : copy;
          Outcome outcome = co_await sender.send(
              Request{.method = Method::kPost, .url = url, .json_body = std::to_string(i)});
          if (outcome && outcome->status == 200 && outcome->body == "{}") ++answered;
        }
        co_return answered;
      }(client, copy, server.url() + "/rpc"));
  EXPECT_EQ(answered, 100);
  EXPECT_EQ(server.requests().size(), 100u);
  EXPECT_EQ(server.connections_accepted(), 1);
  EXPECT_EQ(copy.connections_opened(), 1u);
}

TEST(ClientTest, RunsExchangesAtTheSameTimeOnAThreadPool) {
  // Each answer waits until the server has seen both requests, so they can only both succeed
  // if the client had them in flight together.
  std::mutex mutex;
  std::condition_variable arrived_changed;
  int arrived = 0;
  FakeServer server([&](const RecordedRequest&) {
    std::unique_lock lock(mutex);
    ++arrived;
    arrived_changed.notify_all();
    bool together = arrived_changed.wait_for(lock, 10s, [&] { return arrived >= 2; });
    return Reply::text(200, together ? "together" : "alone");
  });
  asio::io_context context;
  Client client = make_client(context);
  Request request{.url = server.url() + "/pair"};
  auto [first, second] = run(
      context,
      [](Client client, Request request) -> asio::awaitable<std::tuple<Outcome, Outcome>> {
        co_return co_await (client.send(request) && client.send(request));
      }(client, request),
      3);
  ASSERT_TRUE(first) << first.error().message;
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_EQ(first->body, "together");
  EXPECT_EQ(second->body, "together");
  EXPECT_EQ(server.connections_accepted(), 2);
}

TEST(ClientTest, SharesOnePoolBetweenCopiesUnderLoad) {
  FakeServer server;
  asio::io_context context;
  Client client = make_client(context, {.timeout = 10s});
  std::atomic<int> answered = 0;
  constexpr int kExchanges = 24;
  for (int i = 0; i < kExchanges; ++i) {
    asio::co_spawn(
        context,
        [](Client copy, std::string url, std::atomic<int>& answered) -> asio::awaitable<void> {
          for (int round = 0; round < 3; ++round) {
            Outcome outcome = co_await copy.send(Request{.url = url});
            if (outcome && outcome->status == 200) ++answered;
          }
        }(client, server.url() + "/n/" + std::to_string(i), answered),
        asio::detached);
  }
  {
    std::vector<std::jthread> pool;
    for (int i = 0; i < 4; ++i)
      pool.emplace_back([&] { context.run(); });
  }
  EXPECT_EQ(answered, 3 * kExchanges);
  EXPECT_EQ(server.requests().size(), 3u * kExchanges);
}

// A busy spell (several exchanges at once, each on its own connection), a quiet one (one
// exchange at a time), then a busy one again.
int connections_after_busy_quiet_busy(ClientOptions options) {
  constexpr int kAtOnce = 8;
  FakeServer server([](const RecordedRequest& request) {
    Reply reply = Reply::text(200, "ok");
    if (request.path == "/busy") reply.delay = 100ms;
    return reply;
  });
  asio::io_context context;
  Client client = make_client(context, std::move(options));
  const auto busy = [&] {
    for (int i = 0; i < kAtOnce; ++i) {
      asio::co_spawn(
          context,
          [](Client client, std::string url) -> asio::awaitable<void> {
            Outcome outcome = co_await client.send(Request{.url = url});
            EXPECT_TRUE(outcome && outcome->status == 200);
          }(client, server.url() + "/busy"),
          asio::detached);
    }
    context.run();
    context.restart();
  };
  busy();
  EXPECT_EQ(server.connections_accepted(), kAtOnce);
  for (int i = 0; i < kAtOnce; ++i) {
    Outcome outcome = run(context, client.send(Request{.url = server.url() + "/quiet"}));
    EXPECT_TRUE(outcome && outcome->status == 200);
  }
  busy();
  return server.connections_accepted();
}

TEST(ClientTest, PoolKeepsItsConnectionsThroughAQuietSpellWhenToldHowMany) {
  EXPECT_EQ(connections_after_busy_quiet_busy({.pooled_connections = 8}), 8);
  // libcurl's own bound follows the exchanges in flight: the quiet spell closes connections
  // that the next busy one opens again.
  EXPECT_GT(connections_after_busy_quiet_busy({}), 8);
}

TEST(ClientTest, AbandonedExchangeIsRemovedAndTheClientKeepsWorking) {
  FakeServer server(slow_path_handler(10s));
  asio::io_context context;
  Client client = make_client(context);
  std::size_t winner =
      run(context, [](Client client, std::string url) -> asio::awaitable<std::size_t> {
        asio::steady_timer timer(co_await asio::this_coro::executor, 100ms);
        auto first =
            co_await (client.send(Request{.url = url}) || timer.async_wait(asio::use_awaitable));
        co_return first.index();
      }(client, server.url() + "/slow"));
  EXPECT_EQ(winner, 1u);
  ASSERT_EQ(server.requests().size(), 1u);

  Outcome next = run(context, client.send(Request{.url = server.url() + "/next"}));
  ASSERT_TRUE(next) << next.error().message;
  EXPECT_EQ(next->body, "answer to /next");
  // The abandoned exchange's connection was closed, not returned to the pool.
  EXPECT_EQ(server.connections_accepted(), 2);
}

TEST(ClientTest, CancelledExchangeCompletesWithAnAbortError) {
  FakeServer server(slow_path_handler(10s));
  asio::io_context context;
  Client client = make_client(context);
  asio::cancellation_signal cancel;
  std::optional<Outcome> outcome;
  asio::co_spawn(
      context, client.send(Request{.url = server.url() + "/slow"}),
      asio::bind_cancellation_slot(
          cancel.slot(), [&](std::exception_ptr, Outcome result) { outcome = std::move(result); }));
  run_until_received(context, server, 1);
  cancel.emit(asio::cancellation_type::terminal);
  context.run();
  ASSERT_TRUE(outcome);
  ASSERT_FALSE(*outcome);
  EXPECT_EQ(outcome->error().message, "Operation was aborted by an application callback");
  EXPECT_EQ(outcome->error().curl_code, CURLE_ABORTED_BY_CALLBACK);
}

struct SetOnDestruction {
  bool& flag;
  ~SetOnDestruction() { flag = true; }
};

TEST(ClientTest, DestroyingTheIoContextWithAnExchangePendingIsClean) {
  FakeServer server(slow_path_handler(10s));
  bool coroutine_destroyed = false;
  auto context = std::make_unique<asio::io_context>();
  {
    Client client = make_client(*context);
    asio::co_spawn(
        *context,
        [](Client client, std::string url, bool& destroyed) -> asio::awaitable<void> {
          SetOnDestruction guard{destroyed};
          Outcome outcome = co_await client.send(Request{.url = url});
          ADD_FAILURE() << "the exchange was never answered";
        }(client, server.url() + "/slow", coroutine_destroyed),
        asio::detached);
    run_until_received(*context, server, 1);
  }
  EXPECT_FALSE(coroutine_destroyed);
  // Destroys the suspended coroutine, which holds the last reference to the client's state.
  context.reset();
  EXPECT_TRUE(coroutine_destroyed);
}

TEST(ClientTest, ExchangeOutlivesTheLastClientHandle) {
  FakeServer server(slow_path_handler(50ms));
  asio::io_context context;
  std::optional<Client> client = make_client(context);
  std::optional<Outcome> outcome;
  asio::co_spawn(context, client->send(Request{.url = server.url() + "/slow"}),
                 [&](std::exception_ptr, Outcome result) { outcome = std::move(result); });
  run_until_received(context, server, 1);
  ASSERT_FALSE(outcome);
  client.reset();
  context.run();
  ASSERT_TRUE(outcome);
  ASSERT_TRUE(*outcome) << (*outcome).error().message;
  EXPECT_EQ((*outcome)->body, "answer to /slow");
}

TEST(ClientTest, RefusedConnectionIsAnErrorWithLibcurlsText) {
  asio::io_context context;
  Client client = make_client(context);
  int port = test_support::unused_port();
  Outcome outcome =
      run(context, client.send(Request{.url = "http://127.0.0.1:" + std::to_string(port) + "/x",
                                       .query = {{"api-key", "secret"}}}));
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().curl_code, CURLE_COULDNT_CONNECT);
  EXPECT_THAT(outcome.error().message,
              MatchesRegex("Failed to connect to 127\\.0\\.0\\.1 port " + std::to_string(port) +
                           " after [0-9]+ ms: Couldn't connect to server"));
}

TEST(ClientTest, UnusableUrlIsAnError) {
  struct Case {
    std::string url;
    int curl_code;
    std::string message;
  };
  std::vector<Case> cases = {
      {"file:///etc/passwd", CURLE_UNSUPPORTED_PROTOCOL,
       "Protocol \"file\" not supported or disabled in libcurl"},
      {"ftp://user:secret@127.0.0.1/", CURLE_UNSUPPORTED_PROTOCOL,
       "Protocol \"ftp\" not supported or disabled in libcurl"},
      {"http://bad host/?key=secret", CURLE_URL_MALFORMAT,
       "URL using bad/illegal format or missing URL"},
      {"", CURLE_URL_MALFORMAT, "URL using bad/illegal format or missing URL"},
  };
  asio::io_context context;
  Client client = make_client(context);
  for (const Case& c : cases) {
    Outcome outcome = run(context, client.send(Request{.url = c.url}));
    ASSERT_FALSE(outcome) << c.url;
    EXPECT_EQ(outcome.error().curl_code, c.curl_code) << c.url;
    EXPECT_EQ(outcome.error().message, c.message) << c.url;
  }
}

TEST(ClientTest, MissingResponseIsAnError) {
  struct Case {
    Reply reply;
    int curl_code;
    std::string message;
  };
  std::vector<Case> cases = {
      {Reply{.close_without_reply = true}, CURLE_GOT_NOTHING, "Empty reply from server"},
      // The connection closes part-way through the head.
      {Reply{.raw = "HTTP/1.1 200 OK\r\ncontent-le"}, CURLE_WEIRD_SERVER_REPLY,
       "Weird server reply"},
      {Reply{.raw = "SMTP ready\r\n\r\n"}, CURLE_UNSUPPORTED_PROTOCOL,
       "Received HTTP/0.9 when not allowed"},
  };
  for (Case& c : cases) {
    FakeServer server;
    server.enqueue(c.reply);
    asio::io_context context;
    Client client = make_client(context);
    Outcome outcome = run(context, client.send(Request{.url = server.url() + "/x"}));
    ASSERT_FALSE(outcome) << c.message;
    EXPECT_EQ(outcome.error().curl_code, c.curl_code);
    EXPECT_EQ(outcome.error().message, c.message);
  }
}

TEST(ClientTest, BodyCutOffPartWayIsAResponseWithABodyError) {
  FakeServer server;
  server.enqueue(Reply{.status = 500,
                       .headers = {{"content-type", "text/plain"}},
                       .body = "0123456789",
                       .close_after_body_bytes = 4});
  asio::io_context context;
  Client client = make_client(context);
  Outcome outcome = run(context, client.send(Request{.method = Method::kPost,
                                                     .url = server.url() + "/sweep-deposit",
                                                     .json_body = "{}"}));
  ASSERT_TRUE(outcome) << outcome.error().message;
  EXPECT_EQ(outcome->status, 500);
  EXPECT_EQ(outcome->body, "0123");
  ASSERT_TRUE(outcome->body_error);
  EXPECT_EQ(outcome->body_error->curl_code, CURLE_PARTIAL_FILE);
  EXPECT_EQ(outcome->body_error->message, "transfer closed with 6 bytes remaining to read");
  EXPECT_EQ(body_text(*outcome), "");
}

TEST(ClientTest, ExchangeOverTheTimeLimitIsAnError) {
  FakeServer server(slow_path_handler(5s));
  asio::io_context context;
  Client client = make_client(context, {.timeout = 200ms});
  Outcome outcome = run(context, client.send(Request{.url = server.url() + "/slow"}));
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().curl_code, CURLE_OPERATION_TIMEDOUT);
  EXPECT_THAT(outcome.error().message,
              MatchesRegex("Operation timed out after [0-9]+ milliseconds with 0 bytes received"));
}

TEST(ClientTest, ARequestsTimeLimitOverridesTheClientsForThatExchangeOnly) {
  FakeServer server([](const RecordedRequest& request) {
    Reply reply = Reply::text(200, "0123456789");
    // The waits end early when the client gives up; 5 s is far beyond every limit below.
    if (request.path == "/never") reply.delay = 5s;
    if (request.path == "/stalled") reply.stall_mid_body = 5s;
    if (request.path == "/late") reply.delay = 400ms;
    return reply;
  });
  asio::io_context context;
  Client unlimited = make_client(context);
  Client limited = make_client(context, {.timeout = 150ms});
  struct Case {
    std::string name;
    Client* client;
    std::optional<std::chrono::milliseconds> timeout;
    std::string path;
    std::string outcome;  // "answered", or the error's text with the time left out
  };
  // In this order: each client hands the handle an exchange used to the next one, which must
  // not keep the earlier exchange's limit.
  const std::vector<Case> cases = {
      {"no reply within the request's limit", &unlimited, 150ms, "/never",
       "error: Operation timed out after N milliseconds with 0 bytes received"},
      {"the body stalls past the request's limit", &unlimited, 150ms, "/stalled",
       "body error: Operation timed out after N milliseconds with 5 out of 10 bytes received"},
      {"no limit on the next request", &unlimited, std::nullopt, "/late", "answered"},
      {"zero is one millisecond, not no limit", &unlimited, 0ms, "/late",
       "error: Operation timed out after N milliseconds with 0 bytes received"},
      {"a longer limit than the client's", &limited, 3s, "/late", "answered"},
      {"the client's limit on the next request", &limited, std::nullopt, "/late",
       "error: Operation timed out after N milliseconds with 0 bytes received"},
  };
  auto without_time = [](const std::string& text) {
    return std::regex_replace(text, std::regex("after [0-9]+ milliseconds"),
                              "after N milliseconds");
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome outcome =
        run(context, c.client->send(Request{.url = server.url() + c.path, .timeout = c.timeout}));
    std::string seen;
    if (!outcome) {
      EXPECT_EQ(outcome.error().curl_code, CURLE_OPERATION_TIMEDOUT);
      seen = "error: " + without_time(outcome.error().message);
    } else if (outcome->body_error) {
      EXPECT_EQ(outcome->status, 200);
      EXPECT_EQ(outcome->body, "01234");
      EXPECT_EQ(outcome->body_error->curl_code, CURLE_OPERATION_TIMEDOUT);
      seen = "body error: " + without_time(outcome->body_error->message);
    } else {
      EXPECT_EQ(outcome->body, "0123456789");
      seen = "answered";
    }
    EXPECT_EQ(seen, c.outcome);
  }
}

// The descriptor of this process's TCP connection to 127.0.0.1:`port`, found by its peer.
std::optional<int> connection_to(int port) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    int fd = std::stoi(entry.path().filename().string());
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0 &&
        peer.sin_family == AF_INET && ntohs(peer.sin_port) == port) {
      return fd;
    }
  }
  return std::nullopt;
}

int socket_option(int fd, int level, int name) {
  int value = -1;
  socklen_t length = sizeof value;
  EXPECT_EQ(::getsockopt(fd, level, name, &value, &length), 0);
  return value;
}

TEST(ClientTest, ConnectionsItOpensProbeAnIdlePeer) {
  FakeServer server;
  asio::io_context context;
  Client client = make_client(context);
  Outcome outcome = run(context, client.send(Request{.url = server.url()}));
  ASSERT_TRUE(outcome) << outcome.error().message;
  // The connection stays in the pool, open, after the exchange.
  std::optional<int> fd = connection_to(server.port());
  ASSERT_TRUE(fd);
  EXPECT_EQ(socket_option(*fd, SOL_SOCKET, SO_KEEPALIVE), 1);
  EXPECT_EQ(socket_option(*fd, IPPROTO_TCP, TCP_KEEPIDLE), 60);
  EXPECT_EQ(socket_option(*fd, IPPROTO_TCP, TCP_KEEPINTVL), 15);
  EXPECT_EQ(socket_option(*fd, IPPROTO_TCP, TCP_KEEPCNT), 4);
}

// HTTPS peers whose certificates come from CAs made for the test, which no system store holds.
class ClientTlsTest : public ::testing::Test {
 protected:
  // A server presenting `certificate`, answering "/" with "over tls".
  static std::unique_ptr<test_support::TlsServer> serve(
      const test_support::CertificateFiles& certificate) {
    return std::make_unique<test_support::TlsServer>(certificate, "over tls");
  }

  // One exchange with `url` by a client created with the given SSL_CERT_FILE and SSL_CERT_DIR.
  static Outcome fetch(const std::string& url, const std::optional<std::string>& cert_file,
                       const std::optional<std::string>& cert_dir) {
    asio::io_context context;
    std::optional<Client> client;
    {
      test_support::ScopedVariable file("SSL_CERT_FILE", cert_file);
      test_support::ScopedVariable dir("SSL_CERT_DIR", cert_dir);
      client = make_client(context);
    }
    return run(context, client->send(Request{.url = url}));
  }

  test_support::TestCa ca_{"Quillon Test CA"};
  test_support::TestCa other_ca_{"Quillon Other CA"};
  std::unique_ptr<test_support::TlsServer> server_ = serve(ca_.issue_server_certificate());
  // A certificate from the trusted CA, but for another host.
  std::unique_ptr<test_support::TlsServer> misnamed_server_ =
      serve(ca_.issue_server_certificate("DNS:peer.invalid"));
};

TEST_F(ClientTlsTest, VerifiesEveryPeerAgainstTheNamedCertificatesOrTheSystemStore) {
  const std::string ca_file = ca_.certificate().string();
  const std::string ca_dir = ca_.hashed_directory().string();
  const std::string unknown_issuer =
      "SSL certificate problem: unable to get local issuer certificate";
  struct Case {
    std::string name;
    std::optional<std::string> cert_file;
    std::optional<std::string> cert_dir;
    const test_support::TlsServer* server;
    std::string outcome;  // the body, or the error's text
  };
  const std::vector<Case> cases = {
      {"the CA named by SSL_CERT_FILE", ca_file, std::nullopt, server_.get(), "over tls"},
      {"the CA found in SSL_CERT_DIR", std::nullopt, ca_dir, server_.get(), "over tls"},
      {"the system store, which lacks the CA", std::nullopt, std::nullopt, server_.get(),
       unknown_issuer},
      {"empty values, taken as unset", "", "", server_.get(), unknown_issuer},
      {"another CA", other_ca_.certificate().string(), std::nullopt, server_.get(), unknown_issuer},
      {"another CA's directory", std::nullopt, other_ca_.hashed_directory().string(), server_.get(),
       unknown_issuer},
      {"a trusted certificate for another host", ca_file, std::nullopt, misnamed_server_.get(),
       "SSL: no alternative certificate subject name matches target host name '127.0.0.1'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome outcome = fetch(c.server->url() + "/", c.cert_file, c.cert_dir);
    if (outcome) {
      EXPECT_EQ(outcome->status, 200);
      EXPECT_EQ(outcome->body, c.outcome);
    } else {
      EXPECT_EQ(outcome.error().curl_code, CURLE_PEER_FAILED_VERIFICATION);
      EXPECT_EQ(outcome.error().message, c.outcome);
    }
  }
}

TEST_F(ClientTlsTest, ReadsTheTrustedCertificatesOnceWhenCreated) {
  asio::io_context context;
  std::optional<Client> client;
  {
    test_support::ScopedVariable file("SSL_CERT_FILE", ca_.certificate().string());
    client = make_client(context);
  }
  test_support::ScopedVariable file("SSL_CERT_FILE", other_ca_.certificate().string());
  Outcome outcome = run(context, client->send(Request{.url = server_->url() + "/"}));
  ASSERT_TRUE(outcome) << outcome.error().message;
  EXPECT_EQ(outcome->body, "over tls");
}

TEST(ClientTest, RejectsHeaderLinesThatWouldSmuggleMoreHeaders) {
  struct Case {
    Request request;
    std::string message;
  };
  FakeServer server;
  std::vector<Case> cases = {
      {Request{.url = server.url(), .bearer_token = "tok\r\nx-admin: 1"},
       "bearer token holds a line break"},
      {Request{.url = server.url(), .headers = {{"x-a", "1\nx-b: 2"}}},
       "header x-a holds a line break or a colon"},
      {Request{.url = server.url(), .headers = {{"x-a: 1\r\nx-b", "2"}}},
       "header x-a: 1\r\nx-b holds a line break or a colon"},
  };
  asio::io_context context;
  Client client = make_client(context);
  for (const Case& c : cases) {
    Outcome outcome = run(context, client.send(c.request));
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().message, c.message);
    EXPECT_EQ(outcome.error().curl_code, CURLE_BAD_FUNCTION_ARGUMENT);
  }
  EXPECT_TRUE(server.requests().empty());
}

std::string zlib_compress(std::string_view text, int window_bits) {
  z_stream stream{};
  deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&stream, text.size()) + 32, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

std::string gzip(std::string_view text) {
  return zlib_compress(text, 15 + 16);
}
std::string deflate_zlib(std::string_view text) {
  return zlib_compress(text, 15);
}

std::string brotli(std::string_view text) {
  std::string out(BrotliEncoderMaxCompressedSize(text.size()), '\0');
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT,
                                    text.size(), reinterpret_cast<const uint8_t*>(text.data()),
                                    &size, reinterpret_cast<uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

TEST(ClientTest, DecodesCompressedRepliesWhenAskedFor) {
  std::string json = R"({"jsonrpc":"2.0","result":[)";
  for (int i = 0; i < 200; ++i)
    json += R"({"pubkey":"Ab1","account":{"lamports":1}},)";
  json += "null],\"id\":0}";
  struct Case {
    std::string encoding;
    std::string body;
  };
  std::vector<Case> cases = {
      {"gzip", gzip(json)}, {"br", brotli(json)}, {"deflate", deflate_zlib(json)}};
  FakeServer server;
  for (const Case& c : cases) {
    ASSERT_LT(c.body.size(), json.size() / 4) << c.encoding;
    server.enqueue(
        Reply{.headers = {{"content-type", "application/json"}, {"content-encoding", c.encoding}},
              .body = c.body});
  }
  asio::io_context context;
  Client client = make_client(context, {.accept_compressed = true});
  for (const Case& c : cases) {
    Outcome outcome =
        run(context,
            client.send(Request{.method = Method::kPost, .url = server.url(), .json_body = "{}"}));
    ASSERT_TRUE(outcome) << outcome.error().message;
    EXPECT_FALSE(outcome->body_error) << c.encoding;
    EXPECT_EQ(outcome->body, json) << c.encoding;
  }
  for (const RecordedRequest& request : server.requests()) {
    EXPECT_EQ(request.header("accept-encoding"), "gzip, br, deflate");
  }
}

TEST(ClientTest, LeavesCompressedRepliesAloneWhenNotAskedFor) {
  FakeServer server;
  std::string compressed = gzip("plain");
  server.enqueue(Reply{.headers = {{"content-encoding", "gzip"}}, .body = compressed});
  asio::io_context context;
  Client client = make_client(context);
  Outcome outcome = run(context, client.send(Request{.url = server.url()}));
  ASSERT_TRUE(outcome) << outcome.error().message;
  EXPECT_EQ(outcome->body, compressed);
  EXPECT_EQ(server.requests().at(0).header("accept-encoding"), std::nullopt);
}

TEST(ClientTest, UndecodableContentIsAResponseWithABodyError) {
  FakeServer server;
  server.enqueue(
      Reply{.status = 200, .headers = {{"content-encoding", "gzip"}}, .body = "not gzip"});
  asio::io_context context;
  Client client = make_client(context, {.accept_compressed = true});
  Outcome outcome = run(context, client.send(Request{.url = server.url()}));
  ASSERT_TRUE(outcome) << outcome.error().message;
  EXPECT_EQ(outcome->status, 200);
  ASSERT_TRUE(outcome->body_error);
  EXPECT_EQ(outcome->body_error->curl_code, CURLE_BAD_CONTENT_ENCODING);
  EXPECT_EQ(outcome->body_error->message,
            "Error while processing content unencoding: incorrect header check");
}

// The limit counts decoded bytes, whatever the encoding: a body at the limit is whole, one byte
// more is cut there, and a small compressed reply that inflates far past it is never held whole.
TEST(ClientTest, KeepsNoMoreThanTheBodyLimitOfDecodedBytes) {
  constexpr std::size_t kLimit = 1000;
  const std::string blanks(std::size_t{16} << 20, ' ');
  struct Case {
    std::string name;
    std::string encoding;  // none when empty
    std::size_t decoded;
  };
  const std::vector<Case> cases = {
      {"plain, at the limit", "", kLimit},
      {"plain, one byte over", "", kLimit + 1},
      {"gzip, at the limit", "gzip", kLimit},
      {"gzip, inflating to 16 MiB", "gzip", blanks.size()},
      {"br, inflating to 16 MiB", "br", blanks.size()},
      {"deflate, inflating to 16 MiB", "deflate", blanks.size()},
  };
  FakeServer server;
  for (const Case& c : cases) {
    const std::string_view decoded = std::string_view(blanks).substr(0, c.decoded);
    Reply reply{.body = std::string(decoded)};
    if (c.encoding == "gzip") reply.body = gzip(decoded);
    if (c.encoding == "br") reply.body = brotli(decoded);
    if (c.encoding == "deflate") reply.body = deflate_zlib(decoded);
    if (!c.encoding.empty()) reply.headers = {{"content-encoding", c.encoding}};
    server.enqueue(std::move(reply));
  }
  server.enqueue(Reply::text(200, "after"));
  asio::io_context context;
  Client client = make_client(context, {.accept_compressed = true});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome outcome = run(context, client.send(Request{.url = server.url(), .body_limit = kLimit}));
    ASSERT_TRUE(outcome) << outcome.error().message;
    EXPECT_EQ(outcome->status, 200);
    EXPECT_EQ(outcome->body, blanks.substr(0, std::min(kLimit, c.decoded)));
    const bool over = c.decoded > kLimit;
    EXPECT_EQ(outcome->body_cut, over);
    if (over) {
      ASSERT_TRUE(outcome->body_error);
      EXPECT_EQ(outcome->body_error->message, "the reply is larger than the limit of 1000 bytes");
      EXPECT_EQ(outcome->body_error->curl_code, CURLE_WRITE_ERROR);
    } else {
      EXPECT_FALSE(outcome->body_error) << outcome->body_error->message;
    }
  }
  // A limit of whole MiB is named in MiB, and the client goes on serving exchanges.
  server.enqueue(Reply{.body = std::string((std::size_t{1} << 20) + 1, 'x')});
  Outcome after = run(context, client.send(Request{.url = server.url()}));
  ASSERT_TRUE(after);
  EXPECT_EQ(after->body, "after");
  Outcome mib = run(context, client.send(Request{.url = server.url(), .body_limit = 1 << 20}));
  ASSERT_TRUE(mib && mib->body_error);
  EXPECT_EQ(mib->body_error->message, "the reply is larger than the limit of 1 MiB");
  EXPECT_EQ(mib->body.size(), std::size_t{1} << 20);
}

}  // namespace
}  // namespace http
