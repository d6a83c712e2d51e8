#pragma once

// Field definitions and field values as PocketBase handles them, for the stand-in's store:
// the members each supported field type keeps, the checks on names and values, and how a sent
// value becomes a stored one.

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace devstack::pb {

// Validation entries keyed by member; Go writes map keys sorted, and so does a std::map.
using Errors = std::map<std::string, boost::json::value>;

[[nodiscard]] boost::json::object sorted(const Errors& errors);

// The member as a string or bool; empty or false when missing or of another JSON type.
[[nodiscard]] std::string string_member(const boost::json::object& object, std::string_view key);
[[nodiscard]] bool bool_member(const boost::json::object& object, std::string_view key);

// Members of a stored field definition (an object).
[[nodiscard]] std::string field_name(const boost::json::value& field);
[[nodiscard]] std::string field_id(const boost::json::value& field);
[[nodiscard]] std::string field_type(const boost::json::value& field);

// The field of a stored list with that name (exactly) or that id; nullptr when there is none.
[[nodiscard]] const boost::json::value* find_field(const boost::json::array& fields,
                                                   std::string_view name);
[[nodiscard]] const boost::json::value* find_field_by_id(const boost::json::array& fields,
                                                         std::string_view id);

// The SQLite column of a field type, with PocketBase's defaults.
[[nodiscard]] std::string column_type(std::string_view type);

// A sent "fields" list in the stored form: each definition with its type's members in
// PocketBase's order, type defaults filled in, an id derived from type and name when none was
// sent, and the "id" primary key field put in front when missing. nullopt when the list cannot
// be bound (not an array, an unknown type, a member of the wrong JSON type).
[[nodiscard]] std::optional<boost::json::array> read_fields(const boost::json::value& sent);

// A sent "indexes" list; nullopt unless null or an array of strings.
[[nodiscard]] std::optional<boost::json::array> read_indexes(const boost::json::value& sent);

// Whether the name holds "_via_" in any case (PocketBase reserves it for back-relations).
[[nodiscard]] bool contains_via(std::string_view name);
// Characters (not bytes) of UTF-8 text, as Go counts runes: each byte of an ill-formed
// sequence counts as one.
[[nodiscard]] std::size_t utf8_length(std::string_view text);
[[nodiscard]] boost::json::object length_error(std::int64_t min, std::int64_t max);
// The validation entry for a field name PocketBase refuses.
[[nodiscard]] std::optional<boost::json::object> check_field_name(const std::string& name);

// One record's field values by field name, "id" aside: a double for a number field, a string
// for a text field.
using RecordValues = std::map<std::string, boost::json::value>;

// The values of a new record before anything is applied: 0 and "" as the columns' defaults.
[[nodiscard]] RecordValues record_defaults(const boost::json::array& fields);

// Applies the sent members of known fields to `values` and validates every field's value as it
// then stands: the validation entries by field name.
[[nodiscard]] Errors apply_values(const boost::json::array& fields, const boost::json::object& sent,
                                  RecordValues& values);

// A sent value as a number field stores it (spf13/cast's ToFloat64).
[[nodiscard]] double to_number(const boost::json::value& value);
// A sent value as a text field stores it (spf13/cast's ToString).
[[nodiscard]] std::string to_text(const boost::json::value& value);

// The validation entry for a stored value its field refuses.
[[nodiscard]] std::optional<boost::json::object> check_text(const boost::json::object& field,
                                                            const std::string& value);
[[nodiscard]] std::optional<boost::json::object> check_number(const boost::json::object& field,
                                                              double value);

// Maps SQLite's "UNIQUE constraint failed: t.a, t.b" to a not-unique entry for each field.
[[nodiscard]] Errors unique_errors(const std::string& message);

}  // namespace devstack::pb
