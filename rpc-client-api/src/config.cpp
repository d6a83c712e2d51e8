/*
 * Writes the settings of a program-accounts query as a JSON object. Members come out in the order
 * they are added, because Boost.JSON objects keep insertion order. An unset option is written as
 * null, except the commitment, which is left out.
 */
#include "rpc_client_api/config.hpp"

#include <boost/json/array.hpp>

#include "sdk/wire/reader.hpp"

namespace rpc_client_api {
namespace {

// Calls `write` only when a value is present; nullptr converts to JSON null.
template <typename T, typename Write>
boost::json::value optional_json(const std::optional<T>& value, Write write) {
  if (!value) return nullptr;
  return write(*value);
}

}  // namespace

boost::json::object to_json(const RpcProgramAccountsConfig& config) {
  const AccountInfoOptions& account = config.account_config;
  boost::json::object json;
  // Seven members with a commitment, six without one.
  json.reserve(7);
  // An empty list gives [], which stays distinct from the null of an unset list.
  json.emplace("filters", optional_json(config.filters, [](const std::vector<AccountFilter>& list) {
                 boost::json::array filters;
                 filters.reserve(list.size());
                 for (const AccountFilter& filter : list)
                   filters.push_back(to_json(filter));
                 return boost::json::value(std::move(filters));
               }));
  json.emplace("encoding", optional_json(account.encoding, [](sdk::UiAccountEncoding encoding) {
                 return boost::json::value(sdk::wire::wire_name(encoding));
               }));
  json.emplace("dataSlice", optional_json(account.data_slice, [](const UiDataSliceConfig& slice) {
                 return boost::json::value(
                     boost::json::object{{"offset", slice.offset}, {"length", slice.length}});
               }));
  // The outer commitment is the optional setting; the inner one is the level whose wire name is
  // sent.
  if (account.commitment) {
    json.emplace("commitment", sdk::wire::wire_name(account.commitment->commitment));
  }
  json.emplace("minContextSlot", optional_json(account.min_context_slot, [](std::uint64_t slot) {
                 return boost::json::value(slot);
               }));
  json.emplace("withContext",
               optional_json(config.with_context, [](bool on) { return boost::json::value(on); }));
  json.emplace("sortResults",
               optional_json(config.sort_results, [](bool on) { return boost::json::value(on); }));
  return json;
}

}  // namespace rpc_client_api
