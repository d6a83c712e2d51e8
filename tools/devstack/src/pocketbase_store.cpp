#include "devstack/pocketbase_store.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <chrono>
#include <map>
#include <utility>
#include <vector>

#include "devstack/pocketbase_fields.hpp"
#include "devstack/pocketbase_sqlite.hpp"

namespace devstack::pb {
namespace {

using Clock = std::chrono::system_clock;
using Object = boost::json::object;
using Array = boost::json::array;
using Value = boost::json::value;

constexpr std::string_view kLoadFailed =
    "Failed to load the submitted data due to invalid formatting.";
constexpr std::string_view kReadFailed = "Failed to read the submitted data.";
constexpr std::string_view kNotFound = "The requested resource wasn't found.";
constexpr std::string_view kMissingCollection = "Missing collection context.";
constexpr std::string_view kBadRequest = "Something went wrong while processing your request.";
constexpr std::int64_t kMaxPerPage = 1000;
constexpr std::int64_t kDefaultPerPage = 30;

// The answer to a body that could not be bound; `malformed` is the endpoint's own message.
Reply unbound(BodyError error, std::string_view malformed) {
  return error_reply(
      400, error == BodyError::kUnsupportedContentType ? "Unsupported Content-Type." : malformed);
}

// One record's field values by field name: text or number per field.
using RecordValues = std::map<std::string, Value>;

}  // namespace

struct Store::Impl {
  explicit Impl(sqlite3* connection) : db(connection) {}
  ~Impl() { sqlite3_close(db); }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  sqlite3* db;
  std::mt19937_64 random{std::random_device{}()};

  std::optional<Object> find(std::string_view name_or_id) {
    Statement select(
        db,
        "SELECT definition FROM _collections WHERE id = ?1 OR name = ?1 COLLATE NOCASE "
        "ORDER BY id = ?1 DESC LIMIT 1");
    select.bind(1, name_or_id);
    if (!select.step()) return std::nullopt;
    return boost::json::parse(select.text(0)).as_object();
  }

  std::vector<Object> all() {
    std::vector<Object> collections;
    Statement select(db, "SELECT definition FROM _collections ORDER BY rowid");
    while (select.step())
      collections.push_back(boost::json::parse(select.text(0)).as_object());
    return collections;
  }

  bool is_internal_table(std::string_view name) {
    Statement select(db,
                     "SELECT 1 FROM sqlite_master WHERE type IN ('table', 'view') AND name = ?1 "
                     "COLLATE NOCASE AND name NOT IN (SELECT name FROM _collections)");
    select.bind(1, name);
    return select.step();
  }

  std::string collection_id(const std::string& type, const std::string& name) {
    const std::string base = "pbc_" + std::to_string(crc32(type + name));
    std::string id = base;
    for (int suffix = 1; find_by_id(id); ++suffix)
      id = base + std::to_string(suffix);
    return id;
  }

  bool find_by_id(const std::string& id) {
    Statement select(db, "SELECT 1 FROM _collections WHERE id = ?1");
    select.bind(1, id);
    return select.step();
  }

  // Validates a definition about to be saved. `original` is the stored one for an update.
  Errors validate(const Object& collection, const Object* original) {
    Errors errors;
    const std::string id = string_member(collection, "id");
    const std::string name = string_member(collection, "name");

    if (original && string_member(collection, "type") != string_member(*original, "type")) {
      errors["type"] =
          invalid("validation_collection_type_change", "Collection type cannot be changed.");
    } else if (string_member(collection, "type") != "base") {
      // Auth and view collections are beyond this stand-in.
      errors["type"] = invalid("validation_in_invalid", "must be a valid value");
    }

    if (name.empty()) {
      errors["name"] = invalid("validation_required", "cannot be blank");
    } else if (utf8_length(name) > 255) {
      errors["name"] = length_error(1, 255);
    } else if (contains_via(name)) {
      errors["name"] = invalid("validation_found_via", "The value cannot contain \"_via_\".");
    } else if (!is_word(name)) {
      errors["name"] = invalid("validation_match_invalid", "must be in a valid format");
    } else if (auto taken = find(name);
               (taken && string_member(*taken, "id") != id) || iequals(name, "_superusers")) {
      errors["name"] = invalid("validation_collection_name_exists",
                               "Collection name must be unique (case insensitive).");
    } else if (find_by_id(name)) {
      errors["name"] = invalid("validation_collection_name_id_duplicate",
                               "The name must not match an existing collection id.");
    } else if ((!original || string_member(*original, "name") != name) && is_internal_table(name)) {
      errors["name"] = invalid("validation_collection_name_invalid",
                               "The name shouldn't match with an existing internal table.");
    }

    if (auto fields = check_fields(collection.at("fields").as_array(), original)) {
      errors["fields"] = std::move(*fields);
    }
    if (auto indexes = check_indexes(collection.at("indexes").as_array(), id)) {
      errors["indexes"] = std::move(*indexes);
    }
    return errors;
  }

  // The first problem of the field list, as PocketBase reports it.
  static std::optional<Value> check_fields(const Array& fields, const Object* original) {
    std::vector<std::string> ids;
    std::vector<std::string> names;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      const std::string id = field_id(fields[i]);
      std::string lower = field_name(fields[i]);
      std::ranges::transform(lower, lower.begin(), [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
      });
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

    const auto by_id = [](const Array& list, const std::string& id) -> const Value* {
      const auto it = std::ranges::find_if(list, [&](const Value& f) { return field_id(f) == id; });
      return it == list.end() ? nullptr : &*it;
    };
    const auto id_field_it =
        std::ranges::find_if(fields, [](const Value& f) { return field_name(f) == "id"; });
    if (id_field_it == fields.end() || !bool_member(id_field_it->as_object(), "primaryKey") ||
        field_type(*id_field_it) != "text") {
      return Value(
          invalid("validation_missing_primary_key", "Missing or invalid \"id\" PK field."));
    }
    if (original) {
      const Array& old_fields = original->at("fields").as_array();
      for (const Value& old : old_fields) {
        if (!bool_member(old.as_object(), "system")) continue;
        const Value* now = by_id(fields, field_id(old));
        if (now == nullptr || field_name(*now) != field_name(old)) {
          return Value(invalid("validation_system_field_change",
                               "System fields cannot be deleted or renamed."));
        }
      }
      Object changes;
      for (std::size_t i = 0; i < fields.size(); ++i) {
        const Value* old = by_id(old_fields, field_id(fields[i]));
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

  // The first problem of the index list, as PocketBase reports it.
  std::optional<Value> check_indexes(const Array& indexes, const std::string& collection_id) {
    std::vector<Index> seen;
    for (std::size_t i = 0; i < indexes.size(); ++i) {
      const auto at = [&](Object error) { return Object{{std::to_string(i), std::move(error)}}; };
      auto parsed = parse_index(indexes[i].as_string());
      if (!parsed) {
        return at(
            invalid("validation_invalid_index_expression", "Invalid CREATE INDEX expression."));
      }
      if (std::ranges::any_of(seen,
                              [&](const Index& s) { return iequals(s.name, parsed->name); })) {
        return at(invalid("validation_duplicated_index_name", "The index name already exists."));
      }
      for (const Object& other : all()) {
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

  // Creates the collection's indexes in its table. Failures are validation entries per index.
  Errors create_indexes(const Object& collection) {
    Errors errors;
    const Array& indexes = collection.at("indexes").as_array();
    for (std::size_t i = 0; i < indexes.size(); ++i) {
      Index index = *parse_index(indexes[i].as_string());
      index.table = string_member(collection, "name");
      if (auto error = exec(db, index_sql(index))) {
        errors[std::to_string(i)] =
            invalid("validation_invalid_index_expression",
                    "Failed to create index " + index.name + " - " + *error + ".");
      }
    }
    return errors;
  }

  // The index as SQL. parse_index admits only words as names, which `quoted` checks once more.
  static std::string index_sql(const Index& index) {
    (void)quoted(index.name);
    (void)quoted(index.table);
    for (const IndexColumn& column : index.columns) {
      (void)quoted(column.name);
      if (!column.collate.empty()) (void)quoted(column.collate);
    }
    return build_index(index);
  }

  void drop_indexes(const Object& collection) {
    for (const Value& text : collection.at("indexes").as_array()) {
      if (auto index = parse_index(text.as_string())) {
        exec(db, "DROP INDEX IF EXISTS " + quoted(index->name));
      }
    }
  }

  // Writes the definition's index texts in the stored form: an index naming another table is
  // rewritten to name this collection, any other text is kept as it was sent.
  static void retarget_indexes(Object& collection) {
    const std::string name = string_member(collection, "name");
    for (Value& text : collection.at("indexes").as_array()) {
      auto index = parse_index(text.as_string());
      if (index && index->table != name) {
        index->table = name;
        text = build_index(*index);
      }
    }
  }

  Reply failed_save(std::string_view message, Errors errors) {
    exec(db, "ROLLBACK");
    return error_reply(400, message, sorted(errors));
  }

  Reply create_collection(const Body& body) {
    if (!body) return unbound(body.error(), kLoadFailed);
    const Object* sent = body->if_object();
    if (sent == nullptr) return error_reply(400, kLoadFailed);
    const auto text = [&](std::string_view key,
                          std::string fallback) -> std::optional<std::string> {
      const Value* value = sent->if_contains(key);
      if (value == nullptr || value->is_null()) return fallback;
      if (!value->is_string()) return std::nullopt;
      return std::string(value->get_string());
    };
    auto name = text("name", "");
    auto type = text("type", "base");
    auto fields = read_fields(sent->contains("fields") ? sent->at("fields") : Value(nullptr));
    auto indexes = read_indexes(sent->contains("indexes") ? sent->at("indexes") : Value(nullptr));
    if (!name || !type || !fields || !indexes) return error_reply(400, kLoadFailed);
    if (auto refused = refuse_rules(*sent, "Failed to create collection.")) return *refused;

    const std::string now = format_datetime(Clock::now());
    Object collection{{"id", collection_id(*type, *name)},
                      {"listRule", nullptr},
                      {"viewRule", nullptr},
                      {"createRule", nullptr},
                      {"updateRule", nullptr},
                      {"deleteRule", nullptr},
                      {"name", *name},
                      {"type", *type},
                      {"fields", std::move(*fields)},
                      {"indexes", std::move(*indexes)},
                      {"created", now},
                      {"updated", now},
                      {"system", false}};
    Errors errors = validate(collection, nullptr);
    if (!errors.empty()) return error_reply(400, "Failed to create collection.", sorted(errors));
    retarget_indexes(collection);

    exec(db, "BEGIN IMMEDIATE");
    std::string columns;
    for (const Value& field : collection.at("fields").as_array()) {
      if (!columns.empty()) columns += ", ";
      columns += quoted(field_name(field));
      columns += field_name(field) == "id" ? " TEXT PRIMARY KEY NOT NULL"
                                           : " " + column_type(field_type(field));
    }
    if (auto error = exec(db, "CREATE TABLE " + quoted(*name) + " (" + columns + ")")) {
      return failed_save("Failed to create collection.", {});
    }
    if (Errors index_errors = create_indexes(collection); !index_errors.empty()) {
      return failed_save("Failed to create collection.",
                         {{"indexes", Value(sorted(index_errors))}});
    }
    save_definition(collection, true);
    exec(db, "COMMIT");
    return Reply{200, std::move(collection)};
  }

  // PocketBase evaluates API rules; the stand-in serves superusers only, so it refuses a
  // collection that would promise anything else rather than ignore the rule.
  static std::optional<Reply> refuse_rules(const Object& sent, std::string_view message) {
    Errors errors;
    for (std::string_view rule :
         {"createRule", "deleteRule", "listRule", "updateRule", "viewRule"}) {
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

  void save_definition(const Object& collection, bool insert) {
    Statement write(db, insert
                            ? "INSERT INTO _collections (id, name, definition) VALUES (?1, ?2, ?3)"
                            : "UPDATE _collections SET name = ?2, definition = ?3 WHERE id = ?1");
    write.bind(1, string_member(collection, "id"))
        .bind(2, string_member(collection, "name"))
        .bind(3, boost::json::serialize(collection));
    write.step();
  }

  Reply update_collection(std::string_view name_or_id, const Body& body) {
    auto original = find(name_or_id);
    if (!original) return error_reply(404, kNotFound);
    if (!body) return unbound(body.error(), kLoadFailed);
    const Object* sent = body->if_object();
    if (sent == nullptr) return error_reply(400, kLoadFailed);
    if (auto refused = refuse_rules(*sent, "Failed to update collection.")) return *refused;

    Object collection = *original;
    if (const Value* name = sent->if_contains("name")) {
      if (!name->is_string()) return error_reply(400, kLoadFailed);
      collection["name"] = *name;
    }
    if (const Value* type = sent->if_contains("type")) {
      if (!type->is_string()) return error_reply(400, kLoadFailed);
      collection["type"] = *type;
    }
    if (const Value* sent_fields = sent->if_contains("fields")) {
      auto fields = read_fields(*sent_fields);
      if (!fields) return error_reply(400, kLoadFailed);
      collection["fields"] = std::move(*fields);
    }
    if (const Value* sent_indexes = sent->if_contains("indexes")) {
      auto indexes = read_indexes(*sent_indexes);
      if (!indexes) return error_reply(400, kLoadFailed);
      collection["indexes"] = std::move(*indexes);
    }
    Errors errors = validate(collection, &*original);
    if (!errors.empty()) return error_reply(400, "Failed to update collection.", sorted(errors));
    retarget_indexes(collection);
    collection["updated"] = format_datetime(Clock::now());

    exec(db, "BEGIN IMMEDIATE");
    drop_indexes(*original);
    if (auto error = sync_table(*original, collection)) {
      return failed_save("Failed to update collection.", {});
    }
    if (Errors index_errors = create_indexes(collection); !index_errors.empty()) {
      return failed_save("Failed to update collection.",
                         {{"indexes", Value(sorted(index_errors))}});
    }
    save_definition(collection, false);
    exec(db, "COMMIT");
    return Reply{200, std::move(collection)};
  }

  // Brings the record table from the `before` definition to `after`: a rename, dropped,
  // renamed and added columns, matched by field id as PocketBase matches them.
  std::optional<std::string> sync_table(const Object& before, const Object& after) {
    const std::string old_name = string_member(before, "name");
    const std::string new_name = string_member(after, "name");
    if (old_name != new_name) {
      // SQLite compares table names without case, so a change of case needs a detour.
      const std::string detour = "_rename_" + string_member(after, "id");
      if (auto error =
              exec(db, "ALTER TABLE " + quoted(old_name) + " RENAME TO " + quoted(detour))) {
        return error;
      }
      if (auto error =
              exec(db, "ALTER TABLE " + quoted(detour) + " RENAME TO " + quoted(new_name))) {
        return error;
      }
    }
    const std::string table = "ALTER TABLE " + quoted(new_name);
    const Array& old_fields = before.at("fields").as_array();
    const Array& new_fields = after.at("fields").as_array();
    const auto find_id = [](const Array& list, const std::string& id) -> const Value* {
      const auto it = std::ranges::find_if(list, [&](const Value& f) { return field_id(f) == id; });
      return it == list.end() ? nullptr : &*it;
    };
    for (const Value& old : old_fields) {
      if (field_name(old) == "id" || find_id(new_fields, field_id(old))) continue;
      if (auto error = exec(db, table + " DROP COLUMN " + quoted(field_name(old)))) return error;
    }
    for (const Value& field : new_fields) {
      const Value* old = find_id(old_fields, field_id(field));
      if (field_name(field) == "id") continue;
      if (old == nullptr) {
        if (auto error = exec(db, table + " ADD COLUMN " + quoted(field_name(field)) + " " +
                                      column_type(field_type(field)))) {
          return error;
        }
      } else if (field_name(*old) != field_name(field)) {
        if (auto error = exec(db, table + " RENAME COLUMN " + quoted(field_name(*old)) + " TO " +
                                      quoted(field_name(field)))) {
          return error;
        }
      }
    }
    return std::nullopt;
  }

  // ------------------------------------------------------------------------------------------
  // Records

  static std::string select_list(const Object& collection) {
    std::string columns;
    for (const Value& field : collection.at("fields").as_array()) {
      if (!columns.empty()) columns += ", ";
      columns += quoted(field_name(field));
    }
    return columns;
  }

  // The record as PocketBase exports it: every field plus the collection's id and name, keys
  // sorted as Go sorts map keys.
  static Object export_record(const Object& collection, const Statement& row) {
    std::map<std::string, Value> members{
        {"collectionId", Value(string_member(collection, "id"))},
        {"collectionName", Value(string_member(collection, "name"))}};
    int column = 0;
    for (const Value& field : collection.at("fields").as_array()) {
      members[field_name(field)] =
          field_type(field) == "number" ? Value(row.number(column)) : Value(row.text(column));
      ++column;
    }
    Object record;
    for (auto& [key, value] : members)
      record[key] = std::move(value);
    return record;
  }

  std::optional<Object> read_record(const Object& collection, std::string_view id) {
    Statement select(db, "SELECT " + select_list(collection) + " FROM " +
                             quoted(string_member(collection, "name")) + " WHERE \"id\" = ?1");
    select.bind(1, id);
    if (!select.step()) return std::nullopt;
    return export_record(collection, select);
  }

  Reply list_records(std::string_view name, const ListQuery& query) {
    auto collection = find(name);
    if (!collection) return error_reply(404, kMissingCollection);
    const std::string table = quoted(string_member(*collection, "name"));
    std::string where;
    if (query.filter) {
      const Array& fields = collection->at("fields").as_array();
      const bool known = std::ranges::any_of(
          fields, [&](const Value& field) { return field_name(field) == query.filter->field; });
      if (!known) return error_reply(400, kBadRequest);
      where = " WHERE " + quoted(query.filter->field) + " = ?1";
    }
    const std::int64_t per_page =
        query.per_page <= 0 ? kDefaultPerPage : std::min(query.per_page, kMaxPerPage);
    const std::int64_t page = std::max<std::int64_t>(query.page, 1);

    Statement select(db, "SELECT " + select_list(*collection) + " FROM " + table + where +
                             " ORDER BY rowid LIMIT ?2 OFFSET ?3");
    if (query.filter) select.bind(1, query.filter->value);
    select.bind_int(2, per_page).bind_int(3, (page - 1) * per_page);
    Array items;
    while (select.step())
      items.emplace_back(export_record(*collection, select));

    std::int64_t total_items = -1;
    std::int64_t total_pages = -1;
    if (!query.skip_total) {
      Statement count(db, "SELECT count(*) FROM " + table + where);
      if (query.filter) count.bind(1, query.filter->value);
      count.step();
      total_items = count.integer(0);
      total_pages = (total_items + per_page - 1) / per_page;
    }
    return Reply{200, Object{{"items", std::move(items)},
                             {"page", page},
                             {"perPage", per_page},
                             {"totalItems", total_items},
                             {"totalPages", total_pages}}};
  }

  // Applies the sent members to `values` (the known fields only) and validates the result.
  static Errors apply(const Object& collection, const Object& sent, RecordValues& values) {
    Errors errors;
    for (const Value& field : collection.at("fields").as_array()) {
      const std::string name = field_name(field);
      if (name == "id") continue;
      if (const Value* value = sent.if_contains(name)) {
        values[name] =
            field_type(field) == "number" ? Value(to_number(*value)) : Value(to_text(*value));
      }
      const Value& current = values[name];
      auto error = field_type(field) == "number"
                       ? check_number(field.as_object(), current.as_double())
                       : check_text(field.as_object(), std::string(current.as_string()));
      if (error) errors[name] = std::move(*error);
    }
    return errors;
  }

  Reply write_record(const Object& collection, const std::string& id, const RecordValues& values,
                     bool insert, std::string_view failure) {
    const std::string table = quoted(string_member(collection, "name"));
    std::string sql;
    std::vector<std::string> names;
    for (const Value& field : collection.at("fields").as_array()) {
      if (field_name(field) != "id") names.push_back(field_name(field));
    }
    if (insert) {
      sql = "INSERT INTO " + table + " (\"id\"";
      for (const std::string& name : names)
        sql += ", " + quoted(name);
      sql += ") VALUES (?1";
      for (std::size_t i = 0; i < names.size(); ++i)
        sql += ", ?" + std::to_string(i + 2);
      sql += ")";
    } else {
      sql = "UPDATE " + table + " SET \"id\" = ?1";
      for (std::size_t i = 0; i < names.size(); ++i) {
        sql += ", " + quoted(names[i]) + " = ?" + std::to_string(i + 2);
      }
      sql += " WHERE \"id\" = ?1";
    }
    Statement write(db, sql);
    write.bind(1, id);
    for (std::size_t i = 0; i < names.size(); ++i) {
      const Value& value = values.at(names[i]);
      const int index = static_cast<int>(i + 2);
      if (value.is_double()) {
        write.bind(index, value.get_double());
      } else {
        write.bind(index, std::string_view(value.get_string()));
      }
    }
    write.step();
    if (write.constraint_error()) {
      return error_reply(400, failure, sorted(unique_errors(*write.constraint_error())));
    }
    return Reply{200, *read_record(collection, id)};
  }

  static RecordValues defaults(const Object& collection) {
    RecordValues values;
    for (const Value& field : collection.at("fields").as_array()) {
      if (field_name(field) == "id") continue;
      values[field_name(field)] = field_type(field) == "number" ? Value(0.0) : Value("");
    }
    return values;
  }

  Reply create_record(std::string_view name, const Body& body) {
    auto collection = find(name);
    if (!collection) return error_reply(404, kMissingCollection);
    if (!body) return unbound(body.error(), kReadFailed);
    const Object* sent = body->if_object();
    if (sent == nullptr) return error_reply(400, kReadFailed);

    RecordValues values = defaults(*collection);
    Errors errors = apply(*collection, *sent, values);
    std::string id;
    if (const Value* sent_id = sent->if_contains("id")) id = to_text(*sent_id);
    const Array& fields = collection->at("fields").as_array();
    const auto id_field =
        std::ranges::find_if(fields, [](const Value& field) { return field_name(field) == "id"; });
    if (id.empty()) {
      do {
        id = random_id(random);
      } while (read_record(*collection, id));
    } else if (auto error = check_text(id_field->as_object(), id)) {
      errors["id"] = std::move(*error);
    } else if (read_record(*collection, id)) {
      errors["id"] =
          invalid("validation_pk_invalid", "The record primary key is invalid or already exists.");
    }
    if (!errors.empty()) return error_reply(400, "Failed to create record.", sorted(errors));
    return write_record(*collection, id, values, true, "Failed to create record.");
  }

  Reply update_record(std::string_view name, std::string_view id, const Body& body) {
    auto collection = find(name);
    if (!collection) return error_reply(404, kMissingCollection);
    auto existing = read_record(*collection, id);
    if (!existing) return error_reply(404, kNotFound);
    if (!body) return unbound(body.error(), kReadFailed);
    const Object* sent = body->if_object();
    if (sent == nullptr) return error_reply(400, kReadFailed);

    RecordValues values;
    for (const Value& field : collection->at("fields").as_array()) {
      if (field_name(field) != "id") values[field_name(field)] = existing->at(field_name(field));
    }
    Errors errors = apply(*collection, *sent, values);
    if (const Value* sent_id = sent->if_contains("id"); sent_id && to_text(*sent_id) != id) {
      errors["id"] = invalid("validation_pk_change", "The record primary key cannot be changed.");
    }
    if (!errors.empty()) return error_reply(400, "Failed to update record.", sorted(errors));
    return write_record(*collection, std::string(id), values, false, "Failed to update record.");
  }
};

std::expected<std::unique_ptr<Store>, std::string> Store::open(const std::string& path) {
  sqlite3* db = nullptr;
  const int rc =
      sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (rc != SQLITE_OK) {
    std::string error = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close(db);
    return std::unexpected("cannot open " + path + ": " + error);
  }
  std::unique_ptr<Store> store(new Store(db));
  if (auto error = exec(db,
                        "CREATE TABLE IF NOT EXISTS _collections (id TEXT PRIMARY KEY NOT NULL, "
                        "name TEXT NOT NULL, definition TEXT NOT NULL)")) {
    return std::unexpected("cannot prepare " + path + ": " + *error);
  }
  return store;
}

Store::Store(sqlite3* db) : impl_(std::make_unique<Impl>(db)) {}

Store::~Store() = default;

// Runs one operation under the lock. An unexpected SQLite failure (disk full, a broken
// definition in the file) rolls back what the operation began and answers 500, as PocketBase
// answers an internal error.
template <typename Operation>
Reply Store::guarded(Operation&& operation) {
  std::lock_guard lock(mutex_);
  try {
    return operation(*impl_);
  } catch (const std::exception&) {
    if (sqlite3_get_autocommit(impl_->db) == 0) exec(impl_->db, "ROLLBACK");
    return error_reply(500, kBadRequest);
  }
}

bool Store::has_collection(std::string_view name_or_id) {
  return view_collection(name_or_id).status == 200;
}

Reply Store::view_collection(std::string_view name_or_id) {
  return guarded([&](Impl& impl) {
    auto collection = impl.find(name_or_id);
    if (!collection) return error_reply(404, kNotFound);
    return Reply{200, std::move(*collection)};
  });
}

Reply Store::create_collection(const Body& body) {
  return guarded([&](Impl& impl) { return impl.create_collection(body); });
}

Reply Store::update_collection(std::string_view name_or_id, const Body& body) {
  return guarded([&](Impl& impl) { return impl.update_collection(name_or_id, body); });
}

Reply Store::list_records(std::string_view collection, const ListQuery& query) {
  return guarded([&](Impl& impl) { return impl.list_records(collection, query); });
}

Reply Store::create_record(std::string_view collection, const Body& body) {
  return guarded([&](Impl& impl) { return impl.create_record(collection, body); });
}

Reply Store::update_record(std::string_view collection, std::string_view id, const Body& body) {
  return guarded([&](Impl& impl) { return impl.update_record(collection, id, body); });
}

std::string Store::new_id() {
  std::lock_guard lock(mutex_);
  return random_id(impl_->random);
}

}  // namespace devstack::pb
