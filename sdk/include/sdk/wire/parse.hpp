#pragma once

// Parsing chain node replies into JSON values for the record reader (reader.hpp).
//
// Parse every reply with wire::parse, not boost::json::parse: boost::json::object holds one value
// per key and silently keeps the last of a repeated key, so a reply that states a field twice
// (two "result" members, two "owner" keys in one account) would be read as whichever came last.
// wire::parse refuses such a text instead, whatever object of the document the key repeats in.

#include <boost/json/value.hpp>
#include <string_view>

#include "sdk/wire/error.hpp"
#include "sdk/wire/reader.hpp"

namespace sdk::wire {

// Parses one complete JSON text; whitespace around the value is allowed, anything else after
// it is not. Only standard JSON is accepted (no comments, no trailing commas, valid UTF-8),
// nested at most 128 levels deep. A key that occurs twice in one object fails with "duplicate
// field `key`"; any other failure carries the JSON parser's own message ("syntax error",
// "extra data", "incomplete JSON", ...).
[[nodiscard]] Result<boost::json::value> parse(std::string_view text);

// parse, then read<T>.
template <typename T>
[[nodiscard]] Result<T> parse_as(std::string_view text) {
  Result<boost::json::value> json = parse(text);
  if (!json) return std::unexpected(std::move(json).error());
  return read<T>(*json);
}

}  // namespace sdk::wire
