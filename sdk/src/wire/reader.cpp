#include "sdk/wire/reader.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace sdk::wire {
namespace detail {
namespace {

// `expectation` is called only when the array is short, so a read that succeeds builds no text.
template <typename Expectation>
Result<void> read_elements_with(const boost::json::array& json, Expectation&& expectation,
                                std::span<const FieldReader> fields, void* target) {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i >= json.size()) return std::unexpected(invalid_length(i, expectation()));
    if (Result<void> done = fields[i].read(target, json[i]); !done) return done;
  }
  if (json.size() > fields.size()) {
    return std::unexpected(invalid_length(json.size(), "fewer elements in array"));
  }
  return {};
}

}  // namespace

Result<void> read_fields(const boost::json::object& json, std::span<const FieldReader> fields,
                         void* target) {
  std::uint64_t seen = 0;
  for (const boost::json::key_value_pair& member : json) {
    const std::string_view key = member.key();
    const auto found = std::ranges::find(fields, key, &FieldReader::key);
    if (found == fields.end()) continue;
    if (Result<void> done = found->read(target, member.value()); !done) return done;
    seen |= std::uint64_t{1} << (found - fields.begin());
  }
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if ((seen & (std::uint64_t{1} << i)) == 0 && !fields[i].optional) {
      return std::unexpected(missing_field(fields[i].key));
    }
  }
  return {};
}

Result<void> read_elements(const boost::json::array& json, std::string_view length_expectation,
                           std::span<const FieldReader> fields, void* target) {
  return read_elements_with(json, [&] { return length_expectation; }, fields, target);
}

Result<void> read_record(const boost::json::value& json, std::string_view name,
                         std::span<const FieldReader> fields, void* target) {
  if (const boost::json::object* object = json.if_object()) {
    return read_fields(*object, fields, target);
  }
  if (const boost::json::array* array = json.if_array()) {
    return read_elements_with(
        *array,
        [&] {
          return fmt::format("struct {} with {} element{}", name, fields.size(),
                             fields.size() == 1 ? "" : "s");
        },
        fields, target);
  }
  return std::unexpected(invalid_type(json, fmt::format("struct {}", name)));
}

Result<std::uint64_t> read_unsigned(const boost::json::value& json, std::uint64_t max,
                                    std::string_view name) {
  if (const std::uint64_t* value = json.if_uint64()) {
    if (*value <= max) return *value;
    return std::unexpected(invalid_value(describe(json), name));
  }
  if (const std::int64_t* value = json.if_int64()) {
    if (*value >= 0 && static_cast<std::uint64_t>(*value) <= max) {
      return static_cast<std::uint64_t>(*value);
    }
    return std::unexpected(invalid_value(describe(json), name));
  }
  return std::unexpected(invalid_type(json, name));
}

Result<std::int64_t> read_signed(const boost::json::value& json, std::int64_t min, std::int64_t max,
                                 std::string_view name) {
  if (const std::int64_t* value = json.if_int64()) {
    if (*value >= min && *value <= max) return *value;
    return std::unexpected(invalid_value(describe(json), name));
  }
  if (const std::uint64_t* value = json.if_uint64()) {
    if (*value <= static_cast<std::uint64_t>(max)) return static_cast<std::int64_t>(*value);
    return std::unexpected(invalid_value(describe(json), name));
  }
  return std::unexpected(invalid_type(json, name));
}

}  // namespace detail

Result<Variant> read_variant(const boost::json::value& json) {
  if (const boost::json::string* name = json.if_string()) {
    return Variant{std::string_view(name->data(), name->size()), nullptr};
  }
  if (const boost::json::object* object = json.if_object()) {
    if (object->size() != 1) {
      return std::unexpected(invalid_value("map", "map with a single key"));
    }
    const boost::json::key_value_pair& member = *object->begin();
    return Variant{member.key(), &member.value()};
  }
  return std::unexpected(invalid_type(json, "string or map"));
}

Result<std::size_t> find_variant(std::string_view name, std::span<const std::string_view> names) {
  const auto found = std::ranges::find(names, name);
  if (found == names.end()) return std::unexpected(unknown_variant(name, names));
  return static_cast<std::size_t>(found - names.begin());
}

Result<void> read_unit_data(const Variant& variant) {
  if (variant.data == nullptr || variant.data->is_null()) return {};
  return std::unexpected(invalid_type(*variant.data, "unit"));
}

Result<const boost::json::array*> tuple_variant_elements(const Variant& variant,
                                                         std::string_view expectation) {
  if (variant.data == nullptr)
    return std::unexpected(invalid_type_named("unit variant", "tuple variant"));
  const boost::json::array* elements = variant.data->if_array();
  if (elements == nullptr) return std::unexpected(invalid_type(*variant.data, "tuple variant"));
  // An empty array reads as a unit value, which no tuple accepts.
  if (elements->empty()) return std::unexpected(invalid_type_named("null", expectation));
  return elements;
}

Result<const boost::json::object*> struct_variant_fields(const Variant& variant) {
  if (variant.data == nullptr)
    return std::unexpected(invalid_type_named("unit variant", "struct variant"));
  const boost::json::object* fields = variant.data->if_object();
  if (fields == nullptr) return std::unexpected(invalid_type(*variant.data, "struct variant"));
  return fields;
}

Result<bool> Reader<bool>::read(const boost::json::value& json) {
  if (const bool* value = json.if_bool()) return *value;
  return std::unexpected(invalid_type(json, "a boolean"));
}

Result<std::string> Reader<std::string>::read(const boost::json::value& json) {
  if (const boost::json::string* value = json.if_string()) {
    return std::string(value->data(), value->size());
  }
  return std::unexpected(invalid_type(json, "a string"));
}

Result<boost::json::value> Reader<boost::json::value>::read(const boost::json::value& json) {
  return json;
}

}  // namespace sdk::wire
