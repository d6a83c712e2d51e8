#pragma once

// How the record-store client builds its requests and reads PocketBase's answers.

#include <boost/json/value.hpp>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/client.hpp"
#include "quillon/error.hpp"

namespace quillon::pocketbase {

// One authorised request to `path` (appended to the base URL). `failed` names it when no answer
// arrives ("failed PocketBase lookup for pda=…"); `refused` names it when an answer other than
// 2xx is not acceptable ("PocketBase lookup failed for pda=…").
struct Exchange {
  http::Method method = http::Method::kGet;
  std::string path;
  std::optional<std::string> json_body;
  std::vector<std::pair<std::string, std::string>> query;
  std::string failed;
  std::string refused;
};

// The most of a PocketBase answer that is read, after content decoding: a list page of 1,000
// post records is about 0.3 MiB. An answer past it is not read further and fails as a body read
// part-way does ("the reply is larger than the limit of 64 MiB").
inline constexpr std::size_t kReplyLimit = std::size_t{64} << 20;

// A request that carries `token` as its bearer, and a JSON body when one is given; its answer
// is read up to kReplyLimit.
[[nodiscard]] http::Request authorized_request(
    http::Method method, std::string url, const std::string& token,
    std::optional<std::string> json_body = std::nullopt,
    std::vector<std::pair<std::string, std::string>> query = {});

[[nodiscard]] inline bool is_success(const http::Response& response) {
  return response.status >= 200 && response.status <= 299;
}

// The body parsed as JSON, or the text of the reading or decoding error.
[[nodiscard]] std::expected<boost::json::value, std::string> parse_json_body(
    const http::Response& response);

// True when the answer is PocketBase's 400 refusal of the submitted data with `code` for the
// member `field` ("validation_not_unique" for "pda", say).
[[nodiscard]] bool refused_as_invalid(const http::Response& response, std::string_view field,
                                      std::string_view code);

// What an answer other than 2xx means for the caller: 401 or 403 (the answer after any renewal)
// unauthorized, 404 not found, a server error (5xx), 408 or 429 unavailable, a 400 for the unique
// index on "pda" a conflict, any other refusal rejected.
[[nodiscard]] ErrorCode refusal_code(const http::Response& response);

// The refusal as an error: "<what> status=<code> <reason> body=<body as text>" with its code
// (refusal_code).
[[nodiscard]] Error refusal(std::string_view what, const http::Response& response);

}  // namespace quillon::pocketbase
