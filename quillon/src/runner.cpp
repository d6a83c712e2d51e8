#include "quillon/runner.hpp"

#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>

#include "http/body_text.hpp"

namespace quillon {

HttpSweepRunner::HttpSweepRunner(TimedClient client, std::string base_url,
                                 std::optional<std::chrono::milliseconds> timeout)
    : client_(std::move(client)), url_(std::move(base_url) + "/sweep-deposit"), timeout_(timeout) {}

boost::asio::awaitable<RunnerOutcome> HttpSweepRunner::request_sweep(const std::string& pda) {
  http::Request request{
      .method = http::Method::kPost,
      .url = url_,
      .json_body = boost::json::serialize(boost::json::object{{"deposit_request_pda", pda}}),
      .timeout = timeout_};
  auto response = co_await client_.send(std::move(request));
  if (!response) co_return std::unexpected(std::move(response.error().message));
  co_return RunnerAnswer{.status = response->status, .body = http::body_text(*response)};
}

}  // namespace quillon
