#include "quillon/pocketbase/records.hpp"

#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>
#include <utility>

#include "http/url.hpp"
#include "quillon/pocketbase/exchange.hpp"

namespace quillon::pocketbase {
namespace {

// Only a number written as an integer counts. The parser keeps such numbers as int64, and as
// uint64 only above the int64 range (too large, so absent); a fraction or an exponent makes a
// double even when the value is whole.
std::optional<std::int64_t> posted_time(const boost::json::object& record) {
  const boost::json::value* time = record.if_contains("last_posted_unix");
  if (time == nullptr || !time->is_int64()) return std::nullopt;
  return time->get_int64();
}

}  // namespace

boost::asio::awaitable<Result<std::optional<PostRecord>>> get_existing_post_record(
    const http::Client& client, PocketbaseAuthContext& context, std::string base_url,
    std::string collection, std::string pda) {
  // The PDA is base58 text from our own key encoder (letters and digits only), so it cannot
  // close the quotes or otherwise change the filter.
  const std::string filter = "pda='" + pda + "'";
  const std::string url = base_url + "/api/collections/" + collection + "/records";
  auto response = co_await send_with_auth_retry(
      client, context,
      [&](const std::string& token) {
        return authorized_request(http::Method::kGet, url, token, std::nullopt,
                                  {{"filter", filter}, {"perPage", "1"}});
      },
      "failed PocketBase lookup for pda=" + pda,
      "failed PocketBase lookup for pda=" + pda + " after token refresh");
  if (!response) co_return std::unexpected(std::move(response.error()));
  if (!is_success(*response)) {
    co_return fail(status_failure("PocketBase lookup failed for pda=" + pda, *response));
  }

  auto answer = parse_json_body(*response);
  if (!answer) {
    co_return fail("failed to parse PocketBase lookup response for pda=" + pda,
                   std::move(answer.error()));
  }
  const boost::json::object* page = answer->if_object();
  const boost::json::value* items = page ? page->if_contains("items") : nullptr;
  if (items == nullptr || !items->is_array() || items->get_array().empty()) {
    co_return std::optional<PostRecord>{};
  }
  // The unique index allows one record per PDA; should there be more, the first decides.
  const boost::json::object* record = items->get_array().front().if_object();
  const boost::json::value* id = record ? record->if_contains("id") : nullptr;
  if (id == nullptr || !id->is_string()) {
    co_return fail("PocketBase record missing id for pda=" + pda);
  }
  co_return PostRecord{.id = std::string(id->get_string()),
                       .last_posted_unix = posted_time(*record)};
}

boost::asio::awaitable<Result<void>> upsert_post_record(const http::Client& client,
                                                        PocketbaseAuthContext& context,
                                                        std::string base_url,
                                                        std::string collection, std::string pda,
                                                        std::optional<std::string> record_id,
                                                        std::int64_t posted_unix) {
  const std::string body =
      boost::json::serialize(boost::json::object{{"pda", pda}, {"last_posted_unix", posted_unix}});
  std::string url = base_url + "/api/collections/" + collection + "/records";
  const http::Method method = record_id ? http::Method::kPatch : http::Method::kPost;
  if (record_id) url += "/" + http::encode_path_segment(*record_id);
  auto response = co_await send_with_auth_retry(
      client, context,
      [&](const std::string& token) { return authorized_request(method, url, token, body); },
      "failed PocketBase upsert for pda=" + pda,
      "failed PocketBase upsert for pda=" + pda + " after token refresh");
  if (!response) co_return std::unexpected(std::move(response.error()));
  if (!is_success(*response)) {
    co_return fail(status_failure("PocketBase upsert failed for pda=" + pda, *response));
  }
  co_return Result<void>{};
}

}  // namespace quillon::pocketbase
