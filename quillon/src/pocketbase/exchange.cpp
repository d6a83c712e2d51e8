#include "quillon/pocketbase/exchange.hpp"

#include <boost/json/parse.hpp>

#include "http/body_text.hpp"
#include "http/status.hpp"
#include "text/excerpt.hpp"

namespace quillon::pocketbase {

http::Request authorized_request(http::Method method, std::string url, const std::string& token,
                                 std::optional<std::string> json_body,
                                 std::vector<std::pair<std::string, std::string>> query) {
  return http::Request{.method = method,
                       .url = std::move(url),
                       .query = std::move(query),
                       .json_body = std::move(json_body),
                       .bearer_token = token,
                       .body_limit = kReplyLimit};
}

std::expected<boost::json::value, std::string> parse_json_body(const http::Response& response) {
  // A body cut off part-way could still parse (a truncated number, say), so a failed read is
  // reported as such instead of handing over the fragment.
  if (response.body_error) return std::unexpected(response.body_error->message);
  boost::system::error_code ec;
  boost::json::value value = boost::json::parse(response.body, ec);
  if (ec) return std::unexpected(ec.message());
  return value;
}

bool refused_as_invalid(const http::Response& response, std::string_view field,
                        std::string_view code) {
  if (response.status != 400) return false;
  const auto answer = parse_json_body(response);
  if (!answer) return false;
  boost::system::error_code missing;
  const boost::json::value* found =
      answer->find_pointer("/data/" + std::string(field) + "/code", missing);
  return found != nullptr && found->is_string() && found->get_string() == code;
}

ErrorCode refusal_code(const http::Response& response) {
  const int status = response.status;
  if (status == 401 || status == 403) return ErrorCode::kUnauthorized;
  if (status == 404) return ErrorCode::kNotFound;
  if (status >= 500 || status == 408 || status == 429) return ErrorCode::kUnavailable;
  if (refused_as_invalid(response, "pda", "validation_not_unique")) return ErrorCode::kConflict;
  return ErrorCode::kRejected;
}

Error refusal(std::string_view what, const http::Response& response) {
  std::string message(what);
  message += " status=";
  message += http::status_text(response.status);
  message += " body=";
  message += text::excerpt(http::body_text(response));
  return Error{std::move(message), {}, refusal_code(response)};
}

}  // namespace quillon::pocketbase
