#pragma once

// Reading one chain record out of a reply text, the way the RPC client does, with the checks
// that hold for every record reader:
// - a text that does not parse, and a value that does not read, fail with a message;
// - reading is deterministic: the same value reads the same way twice;
// - a record reads alike in its two wire forms: an object that reads gives an equal record
//   when its fields are written as an array in field order (null for an absent optional), and
//   an array that reads gives an equal record when its elements are written as an object.

#include <algorithm>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <cmath>
#include <concepts>
#include <optional>
#include <string_view>
#include <utility>

#include "fuzz_check.hpp"
#include "sdk/wire/parse.hpp"
#include "sdk/wire/reader.hpp"

namespace fuzz {

// Value equality, except that NaN equals NaN: Boost.JSON reads "0e999" as NaN.
inline bool same_json(const boost::json::value& a, const boost::json::value& b) {
  if (a.kind() != b.kind()) return false;
  if (a.is_double()) {
    return a.get_double() == b.get_double() ||
           (std::isnan(a.get_double()) && std::isnan(b.get_double()));
  }
  if (a.is_array()) return std::ranges::equal(a.get_array(), b.get_array(), same_json);
  if (a.is_object()) {
    // Members in the same order, as the parsers keep them.
    return std::ranges::equal(a.get_object(), b.get_object(), [](const auto& x, const auto& y) {
      return x.key() == y.key() && same_json(x.value(), y.value());
    });
  }
  return a == b;
}

// Whether `json` holds a NaN anywhere (Boost.JSON reads "0e400" as NaN, which equals nothing).
inline bool contains_nan(const boost::json::value& json) {
  if (json.is_double()) return std::isnan(json.get_double());
  if (json.is_array()) return std::ranges::any_of(json.get_array(), contains_nan);
  if (json.is_object()) {
    return std::ranges::any_of(json.get_object(),
                               [](const auto& member) { return contains_nan(member.value()); });
  }
  return false;
}

template <typename T>
void check_same_read(const sdk::wire::Result<T>& a, const sdk::wire::Result<T>& b,
                     const char* property) {
  check(a.has_value() == b.has_value(), property);
  if (!a) {
    check(a.error() == b.error(), property);
  } else if constexpr (std::equality_comparable<T>) {
    check(*a == *b, property);
  }
}

// The other wire form of `json`, when it is a record's object or array form.
template <sdk::wire::WireRecord T>
std::optional<boost::json::value> other_form(const boost::json::value& json) {
  static constexpr auto kRecord = T::wire_record();
  if (const boost::json::object* object = json.if_object()) {
    boost::json::array elements;
    for (const auto& field : kRecord.fields) {
      const boost::json::value* member = object->if_contains(field.key);
      elements.push_back(member != nullptr ? *member : boost::json::value());
    }
    return boost::json::value(std::move(elements));
  }
  if (const boost::json::array* elements = json.if_array();
      elements != nullptr && elements->size() == kRecord.fields.size()) {
    boost::json::object object;
    for (std::size_t i = 0; i < kRecord.fields.size(); ++i)
      object.emplace(kRecord.fields[i].key, (*elements)[i]);
    return boost::json::value(std::move(object));
  }
  return std::nullopt;
}

// The reply text as JSON, as the RPC client parses it; none when it does not parse.
inline std::optional<boost::json::value> parse_reply(std::string_view text) {
  sdk::wire::Result<boost::json::value> json = sdk::wire::parse(text);
  if (!json) {
    check(!json.error().message.empty(), "a reply that does not parse has an error message");
    return std::nullopt;
  }
  return std::move(*json);
}

// Reads `json` as T, checking the properties above.
template <typename T>
sdk::wire::Result<T> read_record(const boost::json::value& json) {
  sdk::wire::Result<T> record = sdk::wire::read<T>(json);
  // A record holding a NaN cannot equal itself; nothing below can be compared for it.
  if (contains_nan(json)) return record;
  check_same_read(record, sdk::wire::read<T>(json), "reading the same value twice agrees");
  if (!record) {
    check(!record.error().message.empty(), "a value that does not read has an error message");
    return record;
  }
  if constexpr (sdk::wire::WireRecord<T>) {
    if (std::optional<boost::json::value> other = other_form<T>(json)) {
      sdk::wire::Result<T> again = sdk::wire::read<T>(*other);
      check(again.has_value(), "a record that reads in one wire form reads in the other");
      if constexpr (std::equality_comparable<T>) {
        check(*again == *record, "a record reads alike in both wire forms");
      }
    }
  }
  return record;
}

// parse_reply, then read_record; none when the text does not parse or does not read.
template <typename T>
std::optional<T> read_reply(std::string_view text) {
  std::optional<boost::json::value> json = parse_reply(text);
  if (!json) return std::nullopt;
  sdk::wire::Result<T> record = read_record<T>(*json);
  if (!record) return std::nullopt;
  return std::move(*record);
}

}  // namespace fuzz
