#pragma once

// The error of reading a chain wire record out of JSON, and the builders of its texts.
//
// The RPC client prints these texts unchanged as its "Json" errors, so every text keeps the
// conventional wording exactly ("missing field `rentEpoch`", "invalid type: integer `5`,
// expected struct UiAccount") and never says where in the document the error happened.

#include <boost/json/fwd.hpp>
#include <cstddef>
#include <expected>
#include <iosfwd>
#include <span>
#include <string>
#include <string_view>

namespace sdk::wire {

struct Error {
  std::string message;

  friend bool operator==(const Error&, const Error&) = default;
};

std::ostream& operator<<(std::ostream& out, const Error& error);

template <typename T>
using Result = std::expected<T, Error>;

// How an error text names a JSON value that was not what the reader expected: "null",
// "boolean `true`", "integer `-5`", "floating point `1.5`", "string \"abc\"", "sequence", "map".
[[nodiscard]] std::string describe(const boost::json::value& json);

// "invalid type: <describe(json)>, expected <expected>".
[[nodiscard]] Error invalid_type(const boost::json::value& json, std::string_view expected);
// The same for a form that is not a JSON value of its own, such as "unit variant".
[[nodiscard]] Error invalid_type_named(std::string_view what, std::string_view expected);

// "invalid value: <what>, expected <expected>": the type fits but the value does not, such as
// an integer out of range for its width.
[[nodiscard]] Error invalid_value(std::string_view what, std::string_view expected);

// "invalid length <length>, expected <expected>".
[[nodiscard]] Error invalid_length(std::size_t length, std::string_view expected);

// "missing field `<key>`" and "duplicate field `<key>`".
[[nodiscard]] Error missing_field(std::string_view key);
[[nodiscard]] Error duplicate_field(std::string_view key);

// "unknown variant `<name>`, expected one of `a`, `b`, `c`" (or "expected `a`" and "expected
// `a` or `b`" for one and two names), listing `names` in their order.
[[nodiscard]] Error unknown_variant(std::string_view name, std::span<const std::string_view> names);

// "data did not match any variant of untagged enum <enum_name>".
[[nodiscard]] Error no_matching_variant(std::string_view enum_name);

}  // namespace sdk::wire
