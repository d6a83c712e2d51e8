#include "devstack/pocketbase_collection.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "devstack/pocketbase_syntax.hpp"

namespace devstack::pb {
namespace {

using Object = boost::json::object;
using Array = boost::json::array;
using Value = boost::json::value;

// PocketBase evaluates API rules; the stand-in serves superusers only, so it refuses a
// collection that would promise anything else rather than ignore the rule.
std::optional<Reply> refuse_rules(const Object& sent, std::string_view message) {
  Errors errors;
  for (std::string_view rule : {"createRule", "deleteRule", "listRule", "updateRule", "viewRule"}) {
    const Value* value = sent.if_contains(rule);
    if (value && !value->is_null()) {
      errors[std::string(rule)] =
          invalid("validation_invalid_rule",
                  "Invalid rule. Raw error: rules are not supported by the stand-in.");
    }
  }
  if (errors.empty()) return std::nullopt;
  return error_reply(400, message, sorted(errors));
}

std::optional<Object> check_name(const Object& collection, const Object* original,
                                 const Existing& existing) {
  const std::string id = string_member(collection, "id");
  const std::string name = string_member(collection, "name");
  if (name.empty()) return invalid("validation_required", "cannot be blank");
  if (utf8_length(name) > 255) return length_error(1, 255);
  if (contains_via(name)) {
    return invalid("validation_found_via", "The value cannot contain \"_via_\".");
  }
  if (!is_word(name)) return invalid("validation_match_invalid", "must be in a valid format");
  // A name stands first for the collection with that id, else for the one so named in any case.
  const auto has_id = [&](const Object& c) { return string_member(c, "id") == name; };
  const auto& collections = existing.collections;
  auto taken = std::ranges::find_if(collections, has_id);
  if (taken == collections.end()) {
    taken = std::ranges::find_if(
        collections, [&](const Object& c) { return iequals(string_member(c, "name"), name); });
  }
  if ((taken != collections.end() && string_member(*taken, "id") != id) ||
      iequals(name, "_superusers")) {
    return invalid("validation_collection_name_exists",
                   "Collection name must be unique (case insensitive).");
  }
  if (std::ranges::any_of(collections, has_id)) {
    return invalid("validation_collection_name_id_duplicate",
                   "The name must not match an existing collection id.");
  }
  const bool renamed = !original || string_member(*original, "name") != name;
  if (renamed && std::ranges::any_of(existing.tables,
                                     [&](const std::string& t) { return iequals(t, name); })) {
    return invalid("validation_collection_name_invalid",
                   "The name shouldn't match with an existing internal table.");
  }
  return std::nullopt;
}

// The first problem of the field list, as PocketBase reports it.
std::optional<Value> check_fields(const Array& fields, const Object* original) {
  std::vector<std::string> ids;
  std::vector<std::string> names;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const std::string id = field_id(fields[i]);
    std::string lower = ascii_lower(field_name(fields[i]));
    if (std::ranges::find(ids, id) != ids.end()) {
      return Object{{std::to_string(i),
                     Object{{"id", invalid("validation_duplicated_field_id",
                                           "Duplicated or invalid field id \"" + id + "\"")}}}};
    }
    if (std::ranges::find(names, lower) != names.end()) {
      const std::string name = field_name(fields[i]);
      return Object{
          {std::to_string(i), Object{{"name", invalid("validation_duplicated_field_name",
                                                      "Duplicated or invalid field name " + name,
                                                      Object{{"fieldName", name}})}}}};
    }
    ids.push_back(id);
    names.push_back(std::move(lower));
  }

  const Value* id_field = find_field(fields, "id");
  if (id_field == nullptr || !bool_member(id_field->as_object(), "primaryKey") ||
      field_type(*id_field) != "text") {
    return Value(invalid("validation_missing_primary_key", "Missing or invalid \"id\" PK field."));
  }
  if (original) {
    const Array& old_fields = original->at("fields").as_array();
    for (const Value& old : old_fields) {
      if (!bool_member(old.as_object(), "system")) continue;
      const Value* now = find_field_by_id(fields, field_id(old));
      if (now == nullptr || field_name(*now) != field_name(old)) {
        return Value(invalid("validation_system_field_change",
                             "System fields cannot be deleted or renamed."));
      }
    }
    Object changes;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      const Value* old = find_field_by_id(old_fields, field_id(fields[i]));
      if (old && field_type(*old) != field_type(fields[i])) {
        changes[std::to_string(i)] =
            invalid("validation_field_type_change", "Field type cannot be changed.");
      }
    }
    if (!changes.empty()) return Value(std::move(changes));
  }

  Errors per_field;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (auto error = check_field_name(field_name(fields[i]))) {
      per_field[std::to_string(i)] = Object{{"name", std::move(*error)}};
    }
  }
  if (!per_field.empty()) return Value(sorted(per_field));
  return std::nullopt;
}

// The first problem of the index list, as PocketBase reports it. Index names are global in
// SQLite, so the other collections' indexes count too.
std::optional<Value> check_indexes(const Array& indexes, const std::string& collection_id,
                                   const std::vector<Object>& collections) {
  std::vector<Index> seen;
  for (std::size_t i = 0; i < indexes.size(); ++i) {
    const auto at = [&](Object error) { return Object{{std::to_string(i), std::move(error)}}; };
    auto parsed = parse_index(indexes[i].as_string());
    if (!parsed) {
      return at(invalid("validation_invalid_index_expression", "Invalid CREATE INDEX expression."));
    }
    if (std::ranges::any_of(seen, [&](const Index& s) { return iequals(s.name, parsed->name); })) {
      return at(invalid("validation_duplicated_index_name", "The index name already exists."));
    }
    for (const Object& other : collections) {
      if (string_member(other, "id") == collection_id) continue;
      for (const Value& text : other.at("indexes").as_array()) {
        auto used = parse_index(text.as_string());
        if (used && iequals(used->name, parsed->name)) {
          const std::string table = string_member(other, "name");
          return at(invalid("validation_existing_index_name",
                            "The index name is already used in " + table + " collection.",
                            Object{{"usedTableName", table}}));
        }
      }
    }
    if (std::ranges::any_of(seen, [&](const Index& s) { return same_definition(s, *parsed); })) {
      return at(invalid("validation_duplicated_index_definition",
                        "The index definition already exists."));
    }
    seen.push_back(std::move(*parsed));
  }
  return std::nullopt;
}

}  // namespace

std::expected<Object, Reply> bind_new_collection(const Body& body, std::string_view now) {
  auto sent = sent_object(body, kLoadFailed);
  if (!sent) return std::unexpected(std::move(sent.error()));
  const auto text = [&](std::string_view key, std::string fallback) -> std::optional<std::string> {
    const Value* value = (*sent)->if_contains(key);
    if (value == nullptr || value->is_null()) return fallback;
    if (!value->is_string()) return std::nullopt;
    return std::string(value->get_string());
  };
  const auto member = [&](std::string_view key) {
    const Value* value = (*sent)->if_contains(key);
    return value ? *value : Value(nullptr);
  };
  auto name = text("name", "");
  auto type = text("type", "base");
  auto fields = read_fields(member("fields"));
  auto indexes = read_indexes(member("indexes"));
  if (!name || !type || !fields || !indexes) return std::unexpected(error_reply(400, kLoadFailed));
  if (auto refused = refuse_rules(**sent, kCreateCollectionFailed)) {
    return std::unexpected(std::move(*refused));
  }
  return Object{{"id", ""},
                {"listRule", nullptr},
                {"viewRule", nullptr},
                {"createRule", nullptr},
                {"updateRule", nullptr},
                {"deleteRule", nullptr},
                {"name", std::move(*name)},
                {"type", std::move(*type)},
                {"fields", std::move(*fields)},
                {"indexes", std::move(*indexes)},
                {"created", now},
                {"updated", now},
                {"system", false}};
}

std::expected<Object, Reply> bind_collection_update(const Object& original, const Body& body) {
  auto sent = sent_object(body, kLoadFailed);
  if (!sent) return std::unexpected(std::move(sent.error()));
  if (auto refused = refuse_rules(**sent, kUpdateCollectionFailed)) {
    return std::unexpected(std::move(*refused));
  }
  const auto unbound = [] { return std::unexpected(error_reply(400, kLoadFailed)); };
  Object collection = original;
  for (std::string_view key : {"name", "type"}) {
    if (const Value* value = (*sent)->if_contains(key)) {
      if (!value->is_string()) return unbound();
      collection[key] = *value;
    }
  }
  if (const Value* sent_fields = (*sent)->if_contains("fields")) {
    auto fields = read_fields(*sent_fields);
    if (!fields) return unbound();
    collection["fields"] = std::move(*fields);
  }
  if (const Value* sent_indexes = (*sent)->if_contains("indexes")) {
    auto indexes = read_indexes(*sent_indexes);
    if (!indexes) return unbound();
    collection["indexes"] = std::move(*indexes);
  }
  return collection;
}

Errors check_collection(const Object& collection, const Object* original,
                        const Existing& existing) {
  Errors errors;
  if (original && string_member(collection, "type") != string_member(*original, "type")) {
    errors["type"] =
        invalid("validation_collection_type_change", "Collection type cannot be changed.");
  } else if (string_member(collection, "type") != "base") {
    // Auth and view collections are beyond this stand-in.
    errors["type"] = invalid("validation_in_invalid", "must be a valid value");
  }
  if (auto name = check_name(collection, original, existing)) errors["name"] = std::move(*name);
  if (auto fields = check_fields(collection.at("fields").as_array(), original)) {
    errors["fields"] = std::move(*fields);
  }
  if (auto indexes = check_indexes(collection.at("indexes").as_array(),
                                   string_member(collection, "id"), existing.collections)) {
    errors["indexes"] = std::move(*indexes);
  }
  return errors;
}

void retarget_indexes(Object& collection) {
  const std::string name = string_member(collection, "name");
  for (Value& text : collection.at("indexes").as_array()) {
    auto index = parse_index(text.as_string());
    if (index && index->table != name) {
      index->table = name;
      text = build_index(*index);
    }
  }
}

}  // namespace devstack::pb
