#pragma once

// How the PocketBase stand-in reads request bodies and writes its answers: JSON as Go's
// encoding/json writes it, PocketBase's messages, the error body with its validation entries,
// and the generated ids and timestamps.

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <random>
#include <string>
#include <string_view>

namespace devstack::pb {

// PocketBase's own messages, as the stand-in's answers use them.
inline constexpr std::string_view kNotFound = "The requested resource wasn't found.";
inline constexpr std::string_view kBadRequest =
    "Something went wrong while processing your request.";
inline constexpr std::string_view kMissingCollection = "Missing collection context.";
inline constexpr std::string_view kCollectionGuest =
    "The request requires valid record authorization token.";
inline constexpr std::string_view kRecordGuest = "Only superusers can perform this action.";
inline constexpr std::string_view kLoginFailed = "Failed to authenticate.";
inline constexpr std::string_view kLoginUnreadable =
    "An error occurred while loading the submitted data.";
inline constexpr std::string_view kLoginInvalid =
    "An error occurred while validating the submitted data.";
inline constexpr std::string_view kLoadFailed =
    "Failed to load the submitted data due to invalid formatting.";
inline constexpr std::string_view kReadFailed = "Failed to read the submitted data.";
inline constexpr std::string_view kCreateCollectionFailed = "Failed to create collection.";
inline constexpr std::string_view kUpdateCollectionFailed = "Failed to update collection.";
inline constexpr std::string_view kCreateRecordFailed = "Failed to create record.";
inline constexpr std::string_view kUpdateRecordFailed = "Failed to update record.";

// One answer: the HTTP status and the JSON body.
struct Reply {
  int status = 200;
  boost::json::value body;
  // What failed inside the stand-in behind this answer, in SQLite's own words where SQLite
  // failed; empty when nothing did. Not part of the body, which says no more than PocketBase's
  // would.
  std::string failure = {};
};

// Why a request body could not be bound.
enum class BodyError {
  kUnsupportedContentType,  // neither empty nor sent as application/json
  kMalformed,               // not JSON
};

// A request body as PocketBase binds it: an empty body binds as an empty object.
using Body = std::expected<boost::json::value, BodyError>;

// The body's JSON object, or the 400 answer to a body that is no object; `unreadable` is the
// endpoint's own message for a body that is not JSON or not an object.
[[nodiscard]] std::expected<const boost::json::object*, Reply> sent_object(
    const Body& body, std::string_view unreadable);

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
// The text with ASCII letters in lower case, other bytes as they are.
[[nodiscard]] std::string ascii_lower(std::string_view text);

// `length` characters from [a-z0-9], PocketBase's alphabet for record ids.
[[nodiscard]] std::string random_id(std::mt19937_64& random, std::size_t length = 15);

// "YYYY-MM-DD HH:MM:SS.mmmZ" in UTC.
[[nodiscard]] std::string format_datetime(std::chrono::system_clock::time_point time);

}  // namespace devstack::pb
