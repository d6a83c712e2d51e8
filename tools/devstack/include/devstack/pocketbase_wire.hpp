#pragma once

// How the PocketBase stand-in writes its answers: JSON as Go's encoding/json writes it, the
// error body with its validation entries, and the generated ids and timestamps.

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>

namespace devstack::pb {

// One answer: the HTTP status and the JSON body.
struct Reply {
  int status = 200;
  boost::json::value body;
};

// {"data":{...},"message":"...","status":N} with the message sentenized as PocketBase does.
[[nodiscard]] Reply error_reply(int status, std::string_view message,
                                boost::json::object data = {});

// One validation entry: {"code":...,"message":...} plus "params" when the rule has any.
[[nodiscard]] boost::json::object invalid(std::string_view code, std::string_view message,
                                          boost::json::object params = {});

// First letter upper-cased and a full stop appended unless the text ends in ".", "?" or "!".
[[nodiscard]] std::string sentenize(std::string_view text);

// The text Go's json.Encoder writes for `value`: compact, "<", ">", "&", U+2028 and U+2029
// escaped, numbers held as double written like a Go float64, and a trailing newline. Objects
// are written in their own member order; callers build them in PocketBase's order.
[[nodiscard]] std::string go_json(const boost::json::value& value);

// A float64 as encoding/json writes it: a plain integer or decimal from 1e-6 up to 1e21, the
// shortest exponent form outside that range ("1e+21", "1e-7").
[[nodiscard]] std::string go_number(double value);

// A float64 as Go's strconv.FormatFloat(value, 'f', -1, 64) writes it: the shortest digits that
// read back as the value, never with an exponent.
[[nodiscard]] std::string go_fixed(double value);

// CRC-32 (IEEE), which PocketBase uses for the ids it derives from names.
[[nodiscard]] std::uint32_t crc32(std::string_view bytes);

// `^\w+$` as Go's regexp reads it: one or more ASCII letters, digits or underscores.
[[nodiscard]] bool is_word(std::string_view text);

// ASCII case-insensitive equality (PocketBase compares collection and index names so).
[[nodiscard]] bool iequals(std::string_view a, std::string_view b);

// `length` characters from [a-z0-9], PocketBase's alphabet for record ids.
[[nodiscard]] std::string random_id(std::mt19937_64& random, std::size_t length = 15);

// "YYYY-MM-DD HH:MM:SS.mmmZ" in UTC.
[[nodiscard]] std::string format_datetime(std::chrono::system_clock::time_point time);

}  // namespace devstack::pb
