#include "quillon/pocketbase/collection.hpp"

#include <algorithm>
#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>
#include <cstddef>
#include <utility>

#include "quillon/pocketbase/exchange.hpp"
#include "quillon/pocketbase/post_store.hpp"
#include "text/ascii.hpp"
#include "text/utf8.hpp"

namespace quillon::pocketbase {
namespace {

boost::json::object pda_field() {
  return {{"name", "pda"},
          {"type", "text"},
          {"required", true},
          {"presentable", false},
          {"unique", true}};
}

boost::json::object last_posted_unix_field() {
  return {
      {"name", "last_posted_unix"}, {"type", "number"}, {"required", true}, {"presentable", false}};
}

bool has_field_named(const boost::json::array& fields, std::string_view name) {
  return std::ranges::any_of(fields, [name](const boost::json::value& field) {
    const boost::json::object* object = field.if_object();
    if (object == nullptr) return false;
    const boost::json::value* field_name = object->if_contains("name");
    return field_name != nullptr && field_name->is_string() && field_name->get_string() == name;
  });
}

// Recognises the index this service writes, or one written by hand to the same effect. Plain
// case-sensitive substring tests: an index over `pda` and another column, or a lower-case one,
// does not count, and PocketBase's answer to the added definition settles such cases.
bool has_unique_pda_index(const boost::json::array& indexes) {
  return std::ranges::any_of(indexes, [](const boost::json::value& index) {
    const boost::json::string* text = index.if_string();
    if (text == nullptr) return false;
    std::string_view sql(*text);
    return sql.contains("UNIQUE INDEX") && sql.contains("(`pda`)");
  });
}

// A copy of the array member `name`, or an empty list when it is missing or not an array.
boost::json::array array_member(const boost::json::value& answer, std::string_view name) {
  const boost::json::object* object = answer.if_object();
  if (object == nullptr) return {};
  const boost::json::value* member = object->if_contains(name);
  if (member == nullptr || !member->is_array()) return {};
  return member->get_array();
}

}  // namespace

std::string sanitize_index_name(std::string_view name) {
  std::string sanitized;
  sanitized.reserve(name.size());
  while (!name.empty()) {
    const std::size_t length = text::utf8_scalar_length(name);
    sanitized += length == 1 && text::is_ascii_alphanumeric(name.front()) ? name.front() : '_';
    name.remove_prefix(std::max<std::size_t>(length, 1));
  }
  return sanitized;
}

bool refused_as_taken_name(const http::Response& response) {
  return refused_as_invalid(response, "name", "validation_collection_name_exists");
}

std::string unique_pda_index(std::string_view collection) {
  std::string index_name = "idx_";
  index_name += collection;
  index_name += "_pda_unique";
  std::string sql = "CREATE UNIQUE INDEX `";
  sql += sanitize_index_name(index_name);
  sql += "` ON `";
  sql += collection;
  sql += "` (`pda`)";
  return sql;
}

std::pair<boost::json::array, bool> ensure_field_definitions(boost::json::array fields) {
  bool appended = false;
  if (!has_field_named(fields, "pda")) {
    fields.emplace_back(pda_field());
    appended = true;
  }
  if (!has_field_named(fields, "last_posted_unix")) {
    fields.emplace_back(last_posted_unix_field());
    appended = true;
  }
  return {std::move(fields), appended};
}

boost::asio::awaitable<Result<CollectionPlan>> PocketbasePostStore::plan_collection(
    WarningSink& warnings) {
  auto response =
      co_await transport_.send({.method = http::Method::kGet,
                                .path = collection_path(),
                                .failed = "failed to fetch PocketBase collection metadata"},
                               warnings);
  if (!response) co_return std::unexpected(std::move(response.error()));
  if (response->status == 404) {
    co_return CollectionPlan{
        .change = CollectionChange::kCreate,
        .request = {.method = http::Method::kPost,
                    .path = "/api/collections",
                    .json_body = boost::json::serialize(boost::json::object{
                        {"name", collection_},
                        {"type", "base"},
                        {"fields", boost::json::array{pda_field(), last_posted_unix_field()}},
                        {"indexes",
                         boost::json::array{boost::json::string(unique_pda_index(collection_))}}}),
                    .failed = "failed to create PocketBase collection",
                    .refused = "PocketBase create collection failed"}};
  }
  if (!is_success(*response)) {
    co_return std::unexpected(refusal("PocketBase read collection failed", *response));
  }

  auto answer = parse_json_body(*response);
  if (!answer) {
    co_return fail(ErrorCode::kMalformed, "failed to parse PocketBase collection response",
                   std::move(answer.error()));
  }
  auto [fields, fields_added] = ensure_field_definitions(array_member(*answer, "fields"));
  boost::json::array indexes = array_member(*answer, "indexes");
  const bool index_present = has_unique_pda_index(indexes);
  if (index_present && !fields_added) co_return CollectionPlan{};
  if (!index_present) indexes.emplace_back(unique_pda_index(collection_));
  co_return CollectionPlan{.change = CollectionChange::kUpdate,
                           .request = {.method = http::Method::kPatch,
                                       .path = collection_path(),
                                       .json_body = boost::json::serialize(
                                           boost::json::object{{"name", collection_},
                                                               {"fields", std::move(fields)},
                                                               {"indexes", std::move(indexes)}}),
                                       .failed = "failed to patch PocketBase collection",
                                       .refused = "PocketBase patch collection failed"}};
}

boost::asio::awaitable<Result<void>> PocketbasePostStore::ensure_pocketbase_collection() {
  // Start-up works for no PDA: its warnings are written at once.
  ImmediateWarnings warnings;
  for (bool first_look = true;; first_look = false) {
    auto plan = co_await plan_collection(warnings);
    if (!plan) co_return std::unexpected(std::move(plan.error()));
    if (plan->change == CollectionChange::kNone) co_return Result<void>{};
    auto changed = co_await transport_.send(plan->request, warnings);
    if (!changed) co_return std::unexpected(std::move(changed.error()));
    if (is_success(*changed)) co_return Result<void>{};
    // Instances started together over a store without the collection all try to create it;
    // the ones that lose look again and go on with the winner's.
    if (first_look && plan->change == CollectionChange::kCreate &&
        refused_as_taken_name(*changed)) {
      continue;
    }
    co_return std::unexpected(refusal(plan->request.refused, *changed));
  }
}

boost::asio::awaitable<Result<CollectionChange>>
PocketbasePostStore::check_pocketbase_collection() {
  ImmediateWarnings warnings;
  auto plan = co_await plan_collection(warnings);
  if (!plan) co_return std::unexpected(std::move(plan.error()));
  co_return plan->change;
}

}  // namespace quillon::pocketbase
