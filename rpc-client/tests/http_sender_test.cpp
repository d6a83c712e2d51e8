#include "rpc_client/http_sender.hpp"

#include <brotli/encode.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "test_support/fake_server.hpp"
#include "test_support/log_capture.hpp"
#include "test_support/run_awaitable.hpp"

namespace rpc_client {
namespace {

using namespace std::chrono_literals;
using rpc_client_api::RpcError;
using rpc_client_api::RpcErrorData;
using rpc_client_api::RpcMethod;
using rpc_client_api::client_error::HttpError;
using rpc_client_api::client_error::IoError;
using test_support::FakeServer;
using test_support::Reply;
using ::testing::ElementsAre;

constexpr const char* kLogTarget = "vostra_rpc_client::http_sender";

boost::asio::awaitable<std::error_code> record_pause(std::vector<std::chrono::milliseconds>* pauses,
                                                     std::chrono::milliseconds pause) {
  pauses->push_back(pause);
  co_return std::error_code{};
}

Reply too_many_requests(std::optional<std::string> retry_after = std::nullopt) {
  Reply reply{.status = 429};
  if (retry_after) reply.headers.emplace_back("retry-after", *retry_after);
  return reply;
}

Reply result_reply(std::string result_json) {
  return Reply::json(200, R"({"jsonrpc":"2.0","result":)" + result_json + R"(,"id":0})");
}

std::string gzip(std::string_view text, int window_bits) {
  z_stream stream{};
  deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&stream, text.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

std::string brotli(std::string_view text) {
  std::string out(BrotliEncoderMaxCompressedSize(text.size()), '\0');
  std::size_t size = out.size();
  BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT,
                        text.size(), reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                        reinterpret_cast<std::uint8_t*>(out.data()));
  out.resize(size);
  return out;
}

class HttpSenderTest : public ::testing::Test {
 protected:
  std::unique_ptr<HttpSender> make_sender(std::string url) {
    return HttpSender::new_with_timeout(
        io_.get_executor(), std::move(url), 5s,
        [this](std::chrono::milliseconds pause) { return record_pause(&pauses_, pause); });
  }

  Result<boost::json::value> send(const HttpSender& sender, boost::json::value params = nullptr) {
    return test_support::run_awaitable(io_, sender.send(RpcMethod::kGetSlot, std::move(params)));
  }

  // The reply to one send, or the text of its error.
  std::string send_once(Reply reply) {
    server_.enqueue(std::move(reply));
    auto result = send(*make_sender(server_.url()));
    return result ? boost::json::serialize(*result) : to_string(result.error());
  }

  std::string status_error(std::string_view status) const {
    return fmt::format("HTTP status {} for url ({})", status, server_.url());
  }

  test_support::LogCapture log_{kLogTarget};
  boost::asio::io_context io_;
  FakeServer server_;
  std::vector<std::chrono::milliseconds> pauses_;
};

TEST_F(HttpSenderTest, PostsTheEnvelopeWithItsHeaders) {
  server_.enqueue(result_reply("5"));
  auto sender = make_sender(server_.url());
  auto result = send(*sender, boost::json::array{"a", 1});
  ASSERT_TRUE(result.has_value()) << to_string(result.error());
  EXPECT_EQ(*result, boost::json::value(5));
  ASSERT_EQ(server_.requests().size(), 1u);
  const auto request = server_.requests()[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.body, R"({"jsonrpc":"2.0","id":0,"method":"getSlot","params":["a",1]})");
  EXPECT_EQ(request.header("content-type"), "application/json");
  EXPECT_EQ(request.header("vostra-client"), "cpp/2.1.6");
  EXPECT_EQ(request.header("accept-encoding"), "gzip, br, deflate");
  EXPECT_EQ(sender->url(), server_.url());
}

TEST_F(HttpSenderTest, NumbersRequestsFromZeroAndKeepsTheIdOnRepeats) {
  server_.enqueue(result_reply("1"));
  server_.enqueue(too_many_requests("0"));
  server_.enqueue(result_reply("2"));
  auto sender = make_sender(server_.url());
  ASSERT_TRUE(send(*sender).has_value());
  ASSERT_TRUE(send(*sender).has_value());
  std::vector<std::string> bodies;
  for (const auto& request : server_.requests())
    bodies.push_back(request.body);
  EXPECT_THAT(bodies, ElementsAre(R"({"jsonrpc":"2.0","id":0,"method":"getSlot","params":null})",
                                  R"({"jsonrpc":"2.0","id":1,"method":"getSlot","params":null})",
                                  R"({"jsonrpc":"2.0","id":1,"method":"getSlot","params":null})"));
}

TEST_F(HttpSenderTest, PausesAsRetryAfterSays) {
  struct Case {
    const char* retry_after;
    std::chrono::milliseconds pause;
  };
  // A value with leading whitespace cannot cross HTTP (the whitespace is not part of the
  // value); rate_limit_test covers it.
  const Case cases[] = {{"0", 0ms},    {"119", 119s}, {"120", 500ms},
                        {"-1", 500ms}, {"5s", 500ms}, {"Wed, 21 Oct 2015 07:28:00 GMT", 500ms},
                        {"+7", 7s}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.retry_after);
    pauses_.clear();
    server_.enqueue(too_many_requests(c.retry_after));
    server_.enqueue(result_reply("true"));
    auto sender = make_sender(server_.url());
    auto result = send(*sender);
    ASSERT_TRUE(result.has_value()) << to_string(result.error());
    EXPECT_THAT(pauses_, ElementsAre(c.pause));
    EXPECT_EQ(sender->get_transport_stats().total_rate_limited, c.pause);
  }
}

TEST_F(HttpSenderTest, GivesUpAfterFiveRepeats) {
  for (int i = 0; i < 6; ++i)
    server_.enqueue(too_many_requests());
  auto sender = make_sender(server_.url());
  auto result = send(*sender);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(to_string(result.error()), status_error("client error (429 Too Many Requests)"));
  const auto* http = std::get_if<HttpError>(&result.error().kind);
  ASSERT_NE(http, nullptr);
  EXPECT_EQ(http->status, 429);
  EXPECT_EQ(server_.requests().size(), 6u);
  EXPECT_THAT(pauses_, ElementsAre(500ms, 500ms, 500ms, 500ms, 500ms));
  std::vector<std::string> expected;
  for (int left = 4; left >= 0; --left) {
    expected.push_back(fmt::format(
        "Too many requests: server responded with Response {{ url: \"{}\", status: 429, "
        "headers: {{\"content-length\": \"0\"}} }}, {} retries left, pausing for 500ms",
        server_.url(), left));
  }
  EXPECT_EQ(log_.lines(), expected);
  RpcTransportStats stats = sender->get_transport_stats();
  EXPECT_EQ(stats.requests_completed, 1u);
  EXPECT_EQ(stats.total_rate_limited, 2500ms);
}

TEST_F(HttpSenderTest, SucceedsAfterPausesAndCountsThem) {
  server_.enqueue(too_many_requests());
  server_.enqueue(too_many_requests("3"));
  server_.enqueue(result_reply(R"({"value":[]})"));
  auto sender = make_sender(server_.url());
  auto result = send(*sender);
  ASSERT_TRUE(result.has_value()) << to_string(result.error());
  EXPECT_EQ(boost::json::serialize(*result), R"({"value":[]})");
  EXPECT_THAT(log_.lines()[1],
              ::testing::EndsWith(R"(headers: {"retry-after": "3", "content-length": "0"} }, )"
                                  "3 retries left, pausing for 3s"));
  RpcTransportStats stats = sender->get_transport_stats();
  EXPECT_EQ(stats.requests_completed, 1u);
  EXPECT_EQ(stats.total_rate_limited, 3500ms);
  EXPECT_GT(stats.total_elapsed, 0ns);
}

TEST_F(HttpSenderTest, DoesNotRepeatOtherStatuses) {
  EXPECT_EQ(send_once(Reply::json(503, R"({"error":{"code":1,"message":"x"}})")),
            status_error("server error (503 Service Unavailable)"));
  EXPECT_EQ(send_once(Reply{.status = 301, .headers = {{"location", "/elsewhere"}}}),
            status_error("error (301 Moved Permanently)"));
  EXPECT_EQ(server_.requests().size(), 2u);
  EXPECT_TRUE(pauses_.empty());
}

TEST_F(HttpSenderTest, ShowsNoApiKeyOfTheUrl) {
  const struct {
    std::string_view path;
    std::string_view shown;
  } cases[] = {{"/?api-key=secret", "/?api-key=***"}, {"/v2/secret", "/***"}, {"", ""}};
  for (const auto& c : cases) {
    server_.enqueue(Reply{.status = 500});
    auto result = send(*make_sender(server_.url() + std::string(c.path)));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(to_string(result.error()),
              fmt::format("HTTP status server error (500 Internal Server Error) for url ({}{})",
                          server_.url(), c.shown));
  }
}

TEST_F(HttpSenderTest, ReadsTheAnswerBody) {
  struct Case {
    const char* name;
    std::string body;
    std::string expected;
  };
  const std::string simulation_data =
      R"({"err":"AccountInUse","logs":["sweep: step one","sweep: step two"],"accounts":null})";
  const Case cases[] = {
      {"result", R"({"jsonrpc":"2.0","result":{"a":[1,2]},"id":0})", R"({"a":[1,2]})"},
      {"no result", R"({"jsonrpc":"2.0","id":0})", "null"},
      {"null body", "null", "null"},
      {"error string", R"({"jsonrpc":"2.0","error":"oops","id":0})", "null"},
      {"error string beside result", R"({"error":"oops","result":3})", "3"},
      {"surrounding whitespace", " \r\n\t{\"result\":1} \n\t", "1"},
      {"trailing text", R"({"result":1} x)", "error decoding response body: extra data"},
      {"two values", R"({"result":1}{"result":2})", "error decoding response body: extra data"},
      {"not json", "<html>busy</html>", "error decoding response body: syntax error"},
      {"empty", "", "error decoding response body: incomplete JSON"},
      {"repeated key", R"({"result":1,"result":2})",
       "error decoding response body: duplicate field `result`"},
      {"array body", "[1]", "invalid type: sequence, expected a JSON-RPC response object"},
      {"number body", "7", "invalid type: integer `7`, expected a JSON-RPC response object"},
      {"error without message", R"({"error":{"code":-32000,"data":{"x":[1]}},"id":0})",
       R"(RPC request error: Failed to deserialize RPC error response: {"code":-32000,"data":{"x":[1]}} [missing field `message`])"},
      {"error beside result",
       R"({"error":{"code":-32601,"message":"Method not found"},"result":1})",
       "RPC response error -32601: Method not found; "},
      {"unhealthy with count",
       R"({"error":{"code":-32005,"message":"Node is behind by 42 slots","data":{"numSlotsBehind":42}}})",
       "RPC response error -32005: Node is behind by 42 slots; "},
      {"simulation failure",
       R"({"error":{"code":-32002,"message":"Transaction simulation failed","data":)" +
           simulation_data + "}}",
       "RPC response error -32002: Transaction simulation failed; 2 log messages:\n"
       "  sweep: step one\n  sweep: step two\n"},
      // A node's own text is cut at 2048 bytes, its full length noted.
      {"long error message",
       R"({"error":{"code":-32000,"message":")" + std::string(100000, 'm') + R"("}})",
       "RPC response error -32000: " + std::string(2048, 'm') +
           "\xE2\x80\xA6 (100000 bytes in all); "},
      {"long error without message",
       R"({"error":{"code":-32000,"data":")" + std::string(5000, 'd') + R"("}})",
       R"(RPC request error: Failed to deserialize RPC error response: {"code":-32000,"data":")" +
           std::string(2048 - 23, 'd') +
           "\xE2\x80\xA6 (5025 bytes in all) [missing field `message`]"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(send_once(Reply::json(200, c.body)), c.expected) << c.name;
  }
  EXPECT_TRUE(log_.lines().empty());
}

TEST_F(HttpSenderTest, ChoosesErrorDataByCode) {
  auto data_of = [&](std::string error) {
    server_.enqueue(Reply::json(200, R"({"jsonrpc":"2.0","error":)" + error + R"(,"id":0})"));
    auto result = send(*make_sender(server_.url()));
    EXPECT_FALSE(result.has_value());
    const auto& rpc = std::get<RpcError>(result.error().kind);
    return std::get<RpcError::ResponseError>(rpc.value).data.value;
  };
  auto unhealthy = data_of(R"({"code":-32005,"message":"m","data":{"numSlotsBehind":42}})");
  ASSERT_TRUE(std::holds_alternative<RpcErrorData::NodeUnhealthy>(unhealthy));
  EXPECT_EQ(std::get<RpcErrorData::NodeUnhealthy>(unhealthy).num_slots_behind, 42u);
  auto unknown_count = data_of(R"({"code":-32005,"message":"m","data":{}})");
  ASSERT_TRUE(std::holds_alternative<RpcErrorData::NodeUnhealthy>(unknown_count));
  EXPECT_EQ(std::get<RpcErrorData::NodeUnhealthy>(unknown_count).num_slots_behind, std::nullopt);
  EXPECT_TRUE(
      std::holds_alternative<RpcErrorData::Empty>(data_of(R"({"code":-32005,"message":"m"})")));
  EXPECT_TRUE(std::holds_alternative<RpcErrorData::Empty>(
      data_of(R"({"code":-32005,"message":"m","data":"behind"})")));
  EXPECT_TRUE(std::holds_alternative<RpcErrorData::Empty>(
      data_of(R"({"code":-32000,"message":"m","data":{"numSlotsBehind":42}})")));
  EXPECT_TRUE(log_.lines().empty());

  EXPECT_TRUE(
      std::holds_alternative<RpcErrorData::Empty>(data_of(R"({"code":-32002,"message":"m"})")));
  EXPECT_THAT(log_.lines(),
              ElementsAre("Failed to deserialize RpcSimulateTransactionResult: Error(\"invalid "
                          "type: null, expected struct RpcSimulateTransactionResult\")"));
}

TEST_F(HttpSenderTest, DecodesCompressedAnswers) {
  const std::string body = R"({"jsonrpc":"2.0","result":"unpacked","id":0})";
  struct Case {
    const char* encoding;
    std::string body;
  };
  const Case cases[] = {
      {"gzip", gzip(body, 15 + 16)}, {"deflate", gzip(body, 15)}, {"br", brotli(body)}};
  for (const Case& c : cases) {
    Reply reply = Reply::json(200, c.body);
    reply.headers.emplace_back("content-encoding", c.encoding);
    EXPECT_EQ(send_once(std::move(reply)), R"("unpacked")") << c.encoding;
  }
}

TEST_F(HttpSenderTest, ReportsTransportFailuresAsHttpErrors) {
  auto sender = make_sender(fmt::format("http://127.0.0.1:{}", test_support::unused_port()));
  auto result = send(*sender);
  ASSERT_FALSE(result.has_value());
  const auto* http = std::get_if<HttpError>(&result.error().kind);
  ASSERT_NE(http, nullptr);
  EXPECT_NE(http->curl_code, 0);
  EXPECT_EQ(http->status, std::nullopt);
  EXPECT_FALSE(result.error().request.has_value());
  EXPECT_EQ(sender->get_transport_stats().requests_completed, 1u);
}

TEST_F(HttpSenderTest, ReportsABodyCutShortAsADecodeError) {
  Reply reply = result_reply("12345");
  reply.close_after_body_bytes = 5;
  std::string text = send_once(std::move(reply));
  EXPECT_THAT(text, ::testing::StartsWith("error decoding response body: ")) << text;
}

// The limit counts the decoded reply: a gzip answer inflating past it fails as a body read
// part-way does, naming the limit, and one that fits is read as usual.
TEST_F(HttpSenderTest, FailsAReplyLargerThanItsLimitOnceDecoded) {
  constexpr std::size_t kLimit = std::size_t{1} << 20;
  const std::string padded =
      R"({"jsonrpc":"2.0","result":[)" + std::string(2 * kLimit, ' ') + R"(],"id":0})";
  auto sender = HttpSender::new_with_timeout(io_.get_executor(), server_.url(), 5s, {}, kLimit);
  struct Case {
    std::string name;
    std::string body;
    std::string outcome;
  };
  const Case cases[] = {
      {"inflating past the limit", padded,
       "error decoding response body: the reply is larger than the limit of 1 MiB"},
      {"within the limit", R"({"jsonrpc":"2.0","result":[1],"id":0})", "[1]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reply reply = Reply::json(200, gzip(c.body, 15 + 16));
    reply.headers.emplace_back("content-encoding", "gzip");
    server_.enqueue(std::move(reply));
    auto result = send(*sender);
    EXPECT_EQ(result ? boost::json::serialize(*result) : to_string(result.error()), c.outcome);
  }
}

// A sleeper that waits an hour on the awaiting coroutine's executor, and says when it started.
Sleeper long_sleeper(bool* started) {
  return [started](std::chrono::milliseconds) -> boost::asio::awaitable<std::error_code> {
    *started = true;
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, 1h);
    auto [error] = co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    co_return error;
  };
}

TEST_F(HttpSenderTest, CountsASendCancelledDuringAPause) {
  server_.enqueue(too_many_requests("100"));
  bool started = false;
  auto sender =
      HttpSender::new_with_timeout(io_.get_executor(), server_.url(), 5s, long_sleeper(&started));
  boost::asio::cancellation_signal cancel;
  std::optional<Result<boost::json::value>> outcome;
  boost::asio::co_spawn(io_, sender->send(RpcMethod::kGetSlot, nullptr),
                        boost::asio::bind_cancellation_slot(
                            cancel.slot(), [&](std::exception_ptr, Result<boost::json::value> r) {
                              outcome = std::move(r);
                            }));
  while (!started && io_.run_one() > 0) {
  }
  ASSERT_TRUE(started);
  cancel.emit(boost::asio::cancellation_type::terminal);
  while (!outcome && io_.run_one() > 0) {
  }
  ASSERT_TRUE(outcome.has_value());
  ASSERT_FALSE(outcome->has_value());
  const auto* io_error = std::get_if<IoError>(&outcome->error().kind);
  ASSERT_NE(io_error, nullptr);
  EXPECT_TRUE(io_error->code == std::errc::operation_canceled) << io_error->code.message();
  RpcTransportStats stats = sender->get_transport_stats();
  EXPECT_EQ(stats.requests_completed, 1u);
  EXPECT_EQ(stats.total_rate_limited, 0ns);
}

TEST_F(HttpSenderTest, CountsASendWhoseCoroutineIsDestroyed) {
  server_.enqueue(too_many_requests());
  bool started = false;
  // The HTTP client lives on io_; the send itself on a context that is destroyed mid-pause.
  auto sender =
      HttpSender::new_with_timeout(io_.get_executor(), server_.url(), 5s, long_sleeper(&started));
  auto task_io = std::make_unique<boost::asio::io_context>();
  bool finished = false;
  boost::asio::co_spawn(*task_io, sender->send(RpcMethod::kGetSlot, nullptr),
                        [&](std::exception_ptr, Result<boost::json::value>) { finished = true; });
  for (int spins = 0; !started && spins < 10000; ++spins) {
    task_io->run_one_for(1ms);
    io_.run_one_for(1ms);
  }
  ASSERT_TRUE(started);
  EXPECT_EQ(sender->get_transport_stats().requests_completed, 0u);
  task_io.reset();
  EXPECT_FALSE(finished);
  RpcTransportStats stats = sender->get_transport_stats();
  EXPECT_EQ(stats.requests_completed, 1u);
  EXPECT_EQ(stats.total_rate_limited, 0ns);
}

}  // namespace
}  // namespace rpc_client
