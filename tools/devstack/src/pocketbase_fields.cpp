#include "devstack/pocketbase_fields.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <set>
#include <span>

#include "devstack/pocketbase_wire.hpp"
#include "http/utf8.hpp"

namespace devstack::pb {

using Object = boost::json::object;
using Array = boost::json::array;
using Value = boost::json::value;

namespace {

constexpr std::string_view kIdFieldId = "text3208210256";
constexpr std::size_t kDefaultTextMax = 5000;

std::optional<double> number_member(const Object& object, std::string_view key) {
  const Value* value = object.if_contains(key);
  if (value == nullptr || value->is_null()) return std::nullopt;
  return value->to_number<double>();
}

enum class Kind { kString, kBool, kInt, kNumberOrNull };

struct Member {
  std::string_view key;
  Kind kind;
};

// The members PocketBase keeps for each supported field type, alphabetical as it writes them.
constexpr std::array kTextMembers{
    Member{"autogeneratePattern", Kind::kString},
    Member{"help", Kind::kString},
    Member{"hidden", Kind::kBool},
    Member{"id", Kind::kString},
    Member{"max", Kind::kInt},
    Member{"min", Kind::kInt},
    Member{"name", Kind::kString},
    Member{"pattern", Kind::kString},
    Member{"presentable", Kind::kBool},
    Member{"primaryKey", Kind::kBool},
    Member{"required", Kind::kBool},
    Member{"system", Kind::kBool},
};
constexpr std::array kNumberMembers{
    Member{"help", Kind::kString},      Member{"hidden", Kind::kBool},
    Member{"id", Kind::kString},        Member{"max", Kind::kNumberOrNull},
    Member{"min", Kind::kNumberOrNull}, Member{"name", Kind::kString},
    Member{"onlyInt", Kind::kBool},     Member{"presentable", Kind::kBool},
    Member{"required", Kind::kBool},    Member{"system", Kind::kBool},
};

// The member as stored: the sent value when it has the member's JSON type, else nullopt (a
// binding failure); the type's zero value when not sent.
std::optional<Value> member_value(const Object& sent, const Member& member) {
  const Value* value = sent.if_contains(member.key);
  switch (member.kind) {
    case Kind::kString:
      if (value == nullptr || value->is_null()) return Value("");
      if (!value->is_string()) return std::nullopt;
      return *value;
    case Kind::kBool:
      if (value == nullptr || value->is_null()) return Value(false);
      if (!value->is_bool()) return std::nullopt;
      return *value;
    case Kind::kInt:
      if (value == nullptr || value->is_null()) return Value(0);
      if (value->is_int64()) return *value;
      return std::nullopt;
    case Kind::kNumberOrNull:
      if (value == nullptr || value->is_null()) return Value(nullptr);
      if (!value->is_number()) return std::nullopt;
      return Value(value->to_number<double>());
  }
  return std::nullopt;
}

// A sent field definition in the stored form, or nullopt when it cannot be bound (not an
// object, a type the stand-in does not know, a member of the wrong JSON type). Members that
// PocketBase does not know, such as "unique", are dropped.
std::optional<Object> normalize_field(const Value& sent) {
  const Object* object = sent.if_object();
  if (object == nullptr) return std::nullopt;
  const std::string type = string_member(*object, "type");
  std::span<const Member> members;
  if (type == "text") {
    members = kTextMembers;
  } else if (type == "number") {
    members = kNumberMembers;
  } else {
    return std::nullopt;
  }
  Object field;
  for (const Member& member : members) {
    auto value = member_value(*object, member);
    if (!value) return std::nullopt;
    field[member.key] = std::move(*value);
  }
  field["type"] = type;
  if (field["id"].get_string().empty()) {
    field["id"] = type + std::to_string(crc32(string_member(field, "name")));
  }
  return field;
}

Object id_field() {
  return Object{{"autogeneratePattern", "[a-z0-9]{15}"},
                {"help", ""},
                {"hidden", false},
                {"id", kIdFieldId},
                {"max", 15},
                {"min", 15},
                {"name", "id"},
                {"pattern", "^[a-z0-9]+$"},
                {"presentable", false},
                {"primaryKey", true},
                {"required", true},
                {"system", true},
                {"type", "text"}};
}

std::string format_fixed(double value) {
  std::array<char, 400> buffer{};
  const int length = std::snprintf(buffer.data(), buffer.size(), "%f", value);
  return std::string(buffer.data(), static_cast<std::size_t>(std::max(length, 0)));
}

}  // namespace

Object sorted(const Errors& errors) {
  Object object;
  for (const auto& [key, value] : errors)
    object[key] = value;
  return object;
}

std::string string_member(const Object& object, std::string_view key) {
  const Value* value = object.if_contains(key);
  return value && value->is_string() ? std::string(value->get_string()) : std::string();
}

bool bool_member(const Object& object, std::string_view key) {
  const Value* value = object.if_contains(key);
  return value && value->is_bool() && value->get_bool();
}

std::string field_name(const Value& field) {
  return string_member(field.as_object(), "name");
}
std::string field_id(const Value& field) {
  return string_member(field.as_object(), "id");
}
std::string field_type(const Value& field) {
  return string_member(field.as_object(), "type");
}

const Value* find_field(const Array& fields, std::string_view name) {
  const auto it =
      std::ranges::find_if(fields, [&](const Value& f) { return field_name(f) == name; });
  return it == fields.end() ? nullptr : &*it;
}

const Value* find_field_by_id(const Array& fields, std::string_view id) {
  const auto it = std::ranges::find_if(fields, [&](const Value& f) { return field_id(f) == id; });
  return it == fields.end() ? nullptr : &*it;
}

std::string column_type(std::string_view type) {
  return type == "number" ? "NUMERIC DEFAULT 0 NOT NULL" : "TEXT DEFAULT '' NOT NULL";
}

// Reads a sent "fields" list. nullopt when it cannot be bound.
std::optional<Array> read_fields(const Value& sent) {
  if (!sent.is_null() && !sent.is_array()) return std::nullopt;
  Array fields;
  for (const Value& entry : sent.is_array() ? sent.get_array() : Array{}) {
    auto field = normalize_field(entry);
    if (!field) return std::nullopt;
    fields.emplace_back(std::move(*field));
  }
  // Every collection has the "id" primary key; a list without it gets it back in front.
  if (find_field(fields, "id") == nullptr) fields.insert(fields.begin(), id_field());
  return fields;
}

std::optional<Array> read_indexes(const Value& sent) {
  if (sent.is_null()) return Array{};
  if (!sent.is_array()) return std::nullopt;
  for (const Value& entry : sent.get_array()) {
    if (!entry.is_string()) return std::nullopt;
  }
  return sent.get_array();
}

bool contains_via(std::string_view name) {
  return ascii_lower(name).contains("_via_");
}

std::size_t utf8_length(std::string_view text) {
  std::size_t characters = 0;
  while (!text.empty()) {
    text.remove_prefix(std::max<std::size_t>(http::utf8_scalar_length(text), 1));
    ++characters;
  }
  return characters;
}

Object length_error(std::int64_t min, std::int64_t max) {
  return invalid(
      "validation_length_out_of_range",
      "the length must be between " + std::to_string(min) + " and " + std::to_string(max),
      Object{{"max", max}, {"min", min}});
}

std::optional<Object> check_field_name(const std::string& name) {
  static const std::set<std::string_view> kReserved{
      "collectionId", "collectionName", "expand", "null", "true", "false", "_rowid_"};
  if (name.empty()) return invalid("validation_required", "cannot be blank");
  if (utf8_length(name) > 100) return length_error(1, 100);
  if (!is_word(name)) return invalid("validation_match_invalid", "must be in a valid format");
  if (kReserved.contains(name)) return invalid("validation_not_in_invalid", "must not be in list");
  if (contains_via(name)) {
    return invalid("validation_found_via", "The value cannot contain \"_via_\".");
  }
  return std::nullopt;
}

RecordValues record_defaults(const Array& fields) {
  RecordValues values;
  for (const Value& field : fields) {
    if (field_name(field) == "id") continue;
    values[field_name(field)] = field_type(field) == "number" ? Value(0.0) : Value("");
  }
  return values;
}

Errors apply_values(const Array& fields, const Object& sent, RecordValues& values) {
  Errors errors;
  for (const Value& field : fields) {
    const std::string name = field_name(field);
    if (name == "id") continue;
    const bool number = field_type(field) == "number";
    if (const Value* value = sent.if_contains(name)) {
      values[name] = number ? Value(to_number(*value)) : Value(to_text(*value));
    }
    const Value& current = values[name];
    auto error = number ? check_number(field.as_object(), current.as_double())
                        : check_text(field.as_object(), std::string(current.as_string()));
    if (error) errors[name] = std::move(*error);
  }
  return errors;
}

// spf13/cast's ToFloat64 on a decoded JSON value, as PocketBase applies it to number fields.
double to_number(const Value& value) {
  switch (value.kind()) {
    case boost::json::kind::int64:
    case boost::json::kind::uint64:
    case boost::json::kind::double_:
      return value.to_number<double>();
    case boost::json::kind::bool_:
      return value.get_bool() ? 1 : 0;
    case boost::json::kind::string: {
      const std::string text(value.get_string());
      char* end = nullptr;
      const double number = std::strtod(text.c_str(), &end);
      return !text.empty() && end == text.c_str() + text.size() && std::isfinite(number) ? number
                                                                                         : 0;
    }
    default:
      return 0;
  }
}

// spf13/cast's ToString, as PocketBase applies it to text fields (request numbers arrive as
// float64 and are written without exponent).
std::string to_text(const Value& value) {
  switch (value.kind()) {
    case boost::json::kind::string:
      return std::string(value.get_string());
    case boost::json::kind::bool_:
      return value.get_bool() ? "true" : "false";
    case boost::json::kind::int64:
    case boost::json::kind::uint64:
    case boost::json::kind::double_:
      return go_fixed(value.to_number<double>());
    default:
      return "";
  }
}

std::optional<Object> check_text(const Object& field, const std::string& value) {
  const bool primary_key = bool_member(field, "primaryKey");
  if (value.empty()) {
    if (bool_member(field, "required") && !primary_key) {
      return invalid("validation_required", "cannot be blank");
    }
    return std::nullopt;
  }
  const std::size_t length = utf8_length(value);
  const auto min = static_cast<std::size_t>(field.at("min").as_int64());
  std::size_t max = static_cast<std::size_t>(field.at("max").as_int64());
  if (max == 0) max = kDefaultTextMax;
  if (length < min) {
    return invalid("validation_min_text_constraint",
                   "Must be at least " + std::to_string(min) + " character(s).",
                   Object{{"min", min}});
  }
  if (length > max) {
    return invalid("validation_max_text_constraint",
                   "Must be no more than " + std::to_string(max) + " character(s).",
                   Object{{"max", max}});
  }
  const std::string pattern = string_member(field, "pattern");
  if (!pattern.empty()) {
    try {
      if (!std::regex_search(value, std::regex(pattern))) {
        return invalid("validation_invalid_format", "Invalid value format.");
      }
    } catch (const std::regex_error&) {
      return invalid("validation_invalid_format", "Invalid value format.");
    }
  }
  return std::nullopt;
}

std::optional<Object> check_number(const Object& field, double value) {
  if (value == 0) {
    if (bool_member(field, "required")) return invalid("validation_required", "cannot be blank");
    return std::nullopt;
  }
  if (bool_member(field, "onlyInt") && value != std::trunc(value)) {
    return invalid("validation_only_int_constraint", "Decimal numbers are not allowed");
  }
  if (auto min = number_member(field, "min"); min && value < *min) {
    return invalid("validation_min_number_constraint", "Must be larger than " + format_fixed(*min));
  }
  if (auto max = number_member(field, "max"); max && value > *max) {
    return invalid("validation_max_number_constraint", "Must be less than " + format_fixed(*max));
  }
  return std::nullopt;
}

// Maps SQLite's "UNIQUE constraint failed: t.a, t.b" to a not-unique entry for each field.
Errors unique_errors(const std::string& message) {
  Errors errors;
  constexpr std::string_view kPrefix = "UNIQUE constraint failed: ";
  if (!message.starts_with(kPrefix)) return errors;
  std::string_view rest = std::string_view(message).substr(kPrefix.size());
  while (!rest.empty()) {
    const std::size_t comma = rest.find(", ");
    std::string_view column = rest.substr(0, comma);
    if (const std::size_t dot = column.find('.'); dot != std::string_view::npos) {
      column.remove_prefix(dot + 1);
    }
    errors[std::string(column)] = invalid("validation_not_unique", "Value must be unique.");
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 2);
  }
  return errors;
}

}  // namespace devstack::pb
