#include "quillon/pocketbase/records.hpp"

#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>
#include <utility>

#include "http/url.hpp"
#include "quillon/pocketbase/client.hpp"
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

boost::asio::awaitable<Result<std::optional<PostRecord>>>
PocketbaseClient::get_existing_post_record(const std::string& pda, WarningSink& warnings) {
  // The PDA is base58 text from our own key encoder (letters and digits only), so it cannot
  // close the quotes or otherwise change the filter.
  auto response = co_await transport_.send_expecting_success(
      {.method = http::Method::kGet,
       .path = collection_path() + "/records",
       .query = {{"filter", "pda='" + pda + "'"}, {"perPage", "1"}},
       .failed = "failed PocketBase lookup for pda=" + pda,
       .refused = "PocketBase lookup failed for pda=" + pda},
      warnings);
  if (!response) co_return std::unexpected(std::move(response.error()));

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

boost::asio::awaitable<Result<void>> PocketbaseClient::upsert_post_record(
    const std::string& pda, const std::optional<std::string>& record_id, std::int64_t posted_unix,
    WarningSink& warnings) {
  std::string path = collection_path() + "/records";
  if (record_id) path += "/" + http::encode_path_segment(*record_id);
  auto response = co_await transport_.send_expecting_success(
      {.method = record_id ? http::Method::kPatch : http::Method::kPost,
       .path = std::move(path),
       .json_body = boost::json::serialize(
           boost::json::object{{"pda", pda}, {"last_posted_unix", posted_unix}}),
       .failed = "failed PocketBase upsert for pda=" + pda,
       .refused = "PocketBase upsert failed for pda=" + pda},
      warnings);
  if (!response) co_return std::unexpected(std::move(response.error()));
  co_return Result<void>{};
}

}  // namespace quillon::pocketbase
