#include "quillon/cycle/runner.hpp"

#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>

#include "http/body_text.hpp"
#include "quillon/cycle/idempotency_key.hpp"

namespace quillon {

HttpSweepRunner::HttpSweepRunner(TimedClient client, std::string base_url,
                                 std::optional<std::chrono::milliseconds> timeout,
                                 std::optional<std::string> auth_token)
    : client_(std::move(client)),
      url_(std::move(base_url) + "/sweep-deposit"),
      timeout_(timeout),
      auth_token_(std::move(auth_token)) {}

boost::asio::awaitable<RunnerOutcome> HttpSweepRunner::request_sweep(const std::string& pda,
                                                                     const std::string& key) {
  http::Request request{
      .method = http::Method::kPost,
      .url = url_,
      .headers = {{"Idempotency-Key", idempotency_key_header(key)}},
      .json_body = boost::json::serialize(boost::json::object{{"deposit_request_pda", pda}}),
      .bearer_token = auth_token_,
      .timeout = timeout_,
      .body_limit = kReplyLimit};
  auto response = co_await client_.send(std::move(request));
  if (!response) co_return std::unexpected(std::move(response.error().message));
  // The runner answered: what its body holds beyond the limit changes nothing about that.
  if (response->body_cut) response->body_error.reset();
  co_return RunnerAnswer{.status = response->status, .body = http::body_text(*response)};
}

}  // namespace quillon
