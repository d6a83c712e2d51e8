#include "quillon/pocketbase/records.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>
#include <string_view>
#include <utility>

#include "http/url.hpp"
#include "quillon/pocketbase/exchange.hpp"
#include "quillon/pocketbase/lookup_filter.hpp"
#include "quillon/pocketbase/post_store.hpp"
#include "sdk/pubkey.hpp"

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

// The items of a page of records; none when the answer has no array of them.
const boost::json::array* page_items(const boost::json::value& answer) {
  const boost::json::object* page = answer.if_object();
  const boost::json::value* items = page ? page->if_contains("items") : nullptr;
  return items ? items->if_array() : nullptr;
}

// A record with a string "id"; none without one.
std::optional<PostRecord> read_record(const boost::json::object* record) {
  const boost::json::value* id = record ? record->if_contains("id") : nullptr;
  if (id == nullptr || !id->is_string()) return std::nullopt;
  return PostRecord{.id = std::string(id->get_string()), .last_posted_unix = posted_time(*record)};
}

struct ListedRecord {
  std::string_view pda;
  PostRecord record;
};

// An item of a list of many PDAs' records; none without a string "id" and a string "pda".
std::optional<ListedRecord> listed_record(const boost::json::value& item) {
  const boost::json::object* fields = item.if_object();
  const boost::json::value* pda = fields ? fields->if_contains("pda") : nullptr;
  auto record = read_record(fields);
  if (!record || pda == nullptr || !pda->is_string()) return std::nullopt;
  return ListedRecord{.pda = pda->get_string(), .record = std::move(*record)};
}

}  // namespace

boost::asio::awaitable<Result<boost::json::value>> PocketbasePostStore::list_records(
    std::vector<std::pair<std::string, std::string>> query, const std::string& what,
    WarningSink& warnings) {
  auto response = co_await transport_.send_expecting_success(
      {.method = http::Method::kGet,
       .path = collection_path() + "/records",
       .query = std::move(query),
       .failed = "failed PocketBase lookup for " + what,
       .refused = "PocketBase lookup failed for " + what},
      warnings);
  if (!response) co_return std::unexpected(std::move(response.error()));
  auto answer = parse_json_body(*response);
  if (!answer) {
    co_return fail(ErrorCode::kMalformed, "failed to parse PocketBase lookup response for " + what,
                   std::move(answer.error()));
  }
  co_return std::move(*answer);
}

boost::asio::awaitable<Lookup> PocketbasePostStore::get_existing_post_record(
    const std::string& pda, WarningSink& warnings) {
  auto filter = pda_filter(pda);
  if (!filter) co_return std::unexpected(std::move(filter.error()));
  auto answer = co_await list_records({{"filter", std::move(*filter)}, {"perPage", "1"}},
                                      "pda=" + pda, warnings);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  const boost::json::array* items = page_items(*answer);
  if (items == nullptr || items->empty()) co_return std::optional<PostRecord>{};
  // The unique index allows one record per PDA; should there be more, the first decides.
  auto record = read_record(items->front().if_object());
  if (!record) co_return fail(ErrorCode::kMalformed, "PocketBase record missing id for pda=" + pda);
  co_return record;
}

boost::asio::awaitable<Result<PostRecords>> PocketbasePostStore::get_existing_post_records(
    std::span<const std::string> pdas, WarningSink& warnings) {
  auto filters = lookup_filters(pdas);
  if (!filters) co_return std::unexpected(std::move(filters.error()));
  PostRecords found;
  for (const LookupFilter& lookup : *filters) {
    const std::string what =
        std::to_string(lookup.pdas.size()) + " PDAs from pda=" + lookup.pdas.front();
    // Each PDA has one record at most (the unique index), so one page holds them all; the
    // total, which would cost PocketBase a count over the collection, is not wanted.
    auto answer = co_await list_records({{"filter", lookup.filter},
                                         {"perPage", std::to_string(lookup.pdas.size())},
                                         {"skipTotal", "true"}},
                                        what, warnings);
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    const boost::json::array* items = page_items(*answer);
    if (items == nullptr) continue;
    for (const boost::json::value& item : *items) {
      auto listed = listed_record(item);
      if (!listed) {
        co_return fail(ErrorCode::kMalformed,
                       "PocketBase record missing id or pda in lookup for " + what);
      }
      // Should a PDA have several records, the first decides, as in the lookup of one.
      found.try_emplace(std::string(listed->pda), std::move(listed->record));
    }
  }
  co_return found;
}

Exchange PocketbasePostStore::upsert_exchange(const std::string& pda,
                                              const std::optional<std::string>& record_id,
                                              std::int64_t posted_unix) const {
  std::string path = collection_path() + "/records";
  if (record_id) path += "/" + http::encode_path_segment(*record_id);
  return {.method = record_id ? http::Method::kPatch : http::Method::kPost,
          .path = std::move(path),
          .json_body = boost::json::serialize(
              boost::json::object{{"pda", pda}, {"last_posted_unix", posted_unix}}),
          .failed = "failed PocketBase upsert for pda=" + pda,
          .refused = "PocketBase upsert failed for pda=" + pda};
}

boost::asio::awaitable<Result<PostRecords>> PocketbasePostStore::get_recent_post_records(
    std::int64_t since_unix, WarningSink& warnings) {
  const std::string since = "records posted since " + std::to_string(since_unix);
  std::string what = since;
  Result<std::string> filter = posted_since_filter(since_unix, std::nullopt);
  PostRecords found;
  for (;;) {
    auto answer = co_await list_records({{"filter", std::move(*filter)},
                                         {"sort", "id"},
                                         {"perPage", std::to_string(kMaxPerPage)},
                                         {"skipTotal", "true"}},
                                        what, warnings);
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    const boost::json::array* items = page_items(*answer);
    if (items == nullptr)
      co_return fail(ErrorCode::kMalformed, "PocketBase page without items for " + what);
    // Only an empty page ends the read: a server may clamp its pages below what was asked for.
    if (items->empty()) co_return found;
    std::string last_id;
    for (const boost::json::value& item : *items) {
      auto listed = listed_record(item);
      if (!listed) {
        co_return fail(ErrorCode::kMalformed,
                       "PocketBase record missing id or pda in lookup for " + what);
      }
      if (!sdk::Pubkey::from_str(listed->pda)) {
        co_return fail(ErrorCode::kMalformed,
                       "PocketBase record whose pda is not a key in lookup for " + what);
      }
      last_id = listed->record.id;
      found.try_emplace(std::string(listed->pda), std::move(listed->record));
    }
    filter = posted_since_filter(since_unix, last_id);
    if (!filter) {
      co_return fail(ErrorCode::kMalformed,
                     "PocketBase record id unfit for a filter in lookup for " + what);
    }
    what = since + " after id=" + last_id;
  }
}

boost::asio::awaitable<Result<void>> PocketbasePostStore::upsert_post_record(
    const std::string& pda, const std::optional<std::string>& record_id, std::int64_t posted_unix,
    WarningSink& warnings) {
  auto response = co_await transport_.send_expecting_success(
      upsert_exchange(pda, record_id, posted_unix), warnings);
  if (!response) co_return std::unexpected(std::move(response.error()));
  co_return Result<void>{};
}

boost::asio::awaitable<Result<void>> PocketbasePostStore::rewrite_post_record(
    const std::string& pda, const std::optional<std::string>& record_id, std::int64_t posted_unix,
    WarningSink& warnings) {
  if (record_id) co_return co_await upsert_post_record(pda, record_id, posted_unix, warnings);
  auto created = co_await upsert_post_record(pda, std::nullopt, posted_unix, warnings);
  if (created || created.error().code != ErrorCode::kConflict) co_return created;
  // The PDA has a record by now: the first write landed unseen, or another writer made one.
  auto record = co_await get_existing_post_record(pda, warnings);
  if (!record) co_return std::unexpected(std::move(record.error()));
  if (!*record) co_return created;
  co_return co_await upsert_post_record(pda, (*record)->id, posted_unix, warnings);
}

}  // namespace quillon::pocketbase
