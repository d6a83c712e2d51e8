/*
 * Renders an account filter as JSON: a size or byte-comparison filter becomes an object with one
 * member, and the remaining kind becomes a bare string.
 */
#include "rpc_client_api/filter.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

namespace rpc_client_api {
namespace {

boost::json::object memcmp_json(const Memcmp& memcmp) {
  boost::json::object json;
  json.reserve(3);
  json.emplace("offset", memcmp.offset);
  if (const auto* base58 = std::get_if<MemcmpBytes::Base58>(&memcmp.bytes.value)) {
    json.emplace("encoding", "base58");
    json.emplace("bytes", base58->text);
  } else if (const auto* base64 = std::get_if<MemcmpBytes::Base64>(&memcmp.bytes.value)) {
    json.emplace("encoding", "base64");
    json.emplace("bytes", base64->text);
  } else {
    // Raw bytes are what is left after the two text forms; std::get throws if the variant holds
    // something else.
    const auto& raw = std::get<MemcmpBytes::Bytes>(memcmp.bytes.value).bytes;
    json.emplace("encoding", "bytes");
    // Makes one JSON number per byte, so the bytes 0, 127 and 255 become [0,127,255].
    json.emplace("bytes", boost::json::array(raw.begin(), raw.end()));
  }
  return json;
}

}  // namespace

boost::json::value to_json(const AccountFilter& filter) {
  if (const auto* size = std::get_if<AccountFilter::DataSize>(&filter.value)) {
    return boost::json::object{{"dataSize", size->size}};
  }
  if (const auto* memcmp = std::get_if<Memcmp>(&filter.value)) {
    return boost::json::object{{"memcmp", memcmp_json(*memcmp)}};
  }
  return boost::json::string("tokenAccountState");
}

}  // namespace rpc_client_api
