/*
 * Keeps PocketBase-style collections and their records in one SQLite file. A collection is a JSON
 * definition in _collections plus a record table of the same name, whose columns follow the
 * definition's "fields" array. Public calls that answer with a Reply take the lock in guarded and
 * run on Impl, which finds the collection, checks the request and then writes. Definition changes
 * go through save, which changes table, indexes and definition in one transaction, while record
 * changes go through write_record. Record reads pair select_list with export_record, which must
 * agree on column order.
 */
#include "devstack/pocketbase_store.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <chrono>
#include <utility>
#include <vector>

#include "devstack/pocketbase_collection.hpp"
#include "devstack/pocketbase_fields.hpp"
#include "devstack/pocketbase_sqlite.hpp"

namespace devstack::pb {
namespace {

using Clock = std::chrono::system_clock;
using Object = boost::json::object;
using Array = boost::json::array;
using Value = boost::json::value;

// Page sizes out of range are adjusted, not refused: a request for 5000 records gets 1000, and one
// for 0 or fewer gets the default of 30.
constexpr std::int64_t kMaxPerPage = 1000;
constexpr std::int64_t kDefaultPerPage = 30;

}  // namespace

// Owns the connection and the random generator. Its methods take no lock themselves, so they count
// on the caller holding the Store's mutex.
struct Store::Impl {
  explicit Impl(sqlite3* connection) : db(connection) {}
  // Closing here makes Impl the owner of the handle. That is why copying is deleted below: a
  // second copy would close the same handle again.
  ~Impl() { sqlite3_close(db); }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  sqlite3* db;
  // Drawing a number changes the generator, so it may be used only under the lock, like the
  // connection.
  std::mt19937_64 random{std::random_device{}()};

  // Looks a collection up by exact id or by name in any ASCII case. The text can match one row by
  // id and another by name; `id = ?1` is 1 for the first and 0 for the second, so the descending
  // order lets the id win.
  std::optional<Object> find(std::string_view name_or_id) {
    Statement select(
        db,
        "SELECT definition FROM _collections WHERE id = ?1 OR name = ?1 COLLATE NOCASE "
        "ORDER BY id = ?1 DESC LIMIT 1");
    select.bind(1, name_or_id);
    if (!select.step()) return std::nullopt;
    // Text that is not valid JSON makes parse throw, which guarded turns into a 500.
    return boost::json::parse(select.text(0)).as_object();
  }

  // What a definition about to be saved is checked against.
  Existing existing() {
    Existing found;
    Statement collections(db, "SELECT definition FROM _collections ORDER BY rowid");
    while (collections.step())
      found.collections.push_back(boost::json::parse(collections.text(0)).as_object());
    // These are the tables and views that no collection goes by, _collections itself among them.
    // The comparison with collection names is exact, which works because record tables are created
    // and renamed with the collection's own spelling.
    Statement tables(db,
                     "SELECT name FROM sqlite_master WHERE type IN ('table', 'view') AND name "
                     "NOT IN (SELECT name FROM _collections)");
    while (tables.step())
      found.tables.push_back(tables.text(0));
    return found;
  }

  // The id depends on type and name alone, so the same collection gets the same id in a fresh
  // store. A taken id gets a counter put after the base, not after the previous try: pbc_123, then
  // pbc_1231, then pbc_1232. Creating a collection that already exists also passes through here,
  // since save checks the definition only afterwards.
  std::string collection_id(const std::string& type, const std::string& name) {
    const std::string base = "pbc_" + std::to_string(crc32(type + name));
    std::string id = base;
    for (int suffix = 1; has_id(id); ++suffix)
      id = base + std::to_string(suffix);
    return id;
  }

  bool has_id(const std::string& id) {
    Statement select(db, "SELECT 1 FROM _collections WHERE id = ?1");
    select.bind(1, id);
    return select.step();
  }

  // The id can be set only after binding, because it is computed from the bound type and name, and
  // it must be there before save, which stores the row under it. It replaces an id the object may
  // already hold.
  Reply create_collection(const Body& body) {
    auto collection = bind_new_collection(body, format_datetime(Clock::now()));
    if (!collection) return std::move(collection.error());
    (*collection)["id"] =
        collection_id(string_member(*collection, "type"), string_member(*collection, "name"));
    return save(std::move(*collection), nullptr);
  }

  Reply update_collection(std::string_view name_or_id, const Body& body) {
    auto original = find(name_or_id);
    if (!original) return error_reply(404, kNotFound);
    auto collection = bind_collection_update(*original, body);
    if (!collection) return std::move(collection.error());
    // The old definition goes along because save needs it to drop the old indexes and to match old
    // columns with new fields. It lives in this frame for the whole call.
    return save(std::move(*collection), &*original);
  }

  // Checks and saves a definition: a new collection when `original` is null, else the update
  // of that stored one. The table, its indexes and the definition change in one transaction,
  // so a failure at any step leaves the collection as it was.
  Reply save(Object collection, const Object* original) {
    const std::string_view failed = original ? kUpdateCollectionFailed : kCreateCollectionFailed;
    // The checks run before the transaction starts, so a refused definition touches nothing. On an
    // update, existing() also lists the stored version of this same collection, and `original` is
    // passed beside it.
    if (Errors errors = check_collection(collection, original, existing()); !errors.empty()) {
      return error_reply(400, failed, sorted(errors));
    }
    retarget_indexes(collection);
    // Only updates are stamped here; for a new collection the time was already handed to
    // bind_new_collection.
    if (original) collection["updated"] = format_datetime(Clock::now());

    Transaction transaction(db);
    // Old indexes go first because SQLite refuses to drop a column that an index still uses, and
    // because index names are shared by the whole database, so a kept index would clash with its
    // new version. create_indexes then builds the complete set from the new definition.
    if (original) drop_indexes(*original);
    // Errors that come back as a SqlError are answered 400 with SQLite's message; those thrown as
    // exceptions leave this method and become a 500 in guarded.
    if (auto error = original ? sync_table(*original, collection) : create_table(collection)) {
      transaction.rollback();
      // PocketBase answers a failure that is no validation error with the error's own text.
      Reply reply = error_reply(400, std::string(failed) + " Raw error: \n" + error->message);
      reply.failure = error->text();
      return reply;
    }
    if (Errors index_errors = create_indexes(collection); !index_errors.empty()) {
      transaction.rollback();
      return error_reply(400, failed, Object{{"indexes", sorted(index_errors)}});
    }
    // The definition is written last, once table and indexes have succeeded. The object is moved
    // into the reply only after this, since its id, name and text are still read here.
    save_definition(collection, original == nullptr);
    transaction.commit();
    return Reply{200, std::move(collection)};
  }

  // Both statements use the same three parameter numbers, so one chain of binds serves either. The
  // name is stored beside the JSON so that find can search for it in SQL.
  void save_definition(const Object& collection, bool insert) {
    Statement write(db, insert
                            ? "INSERT INTO _collections (id, name, definition) VALUES (?1, ?2, ?3)"
                            : "UPDATE _collections SET name = ?2, definition = ?3 WHERE id = ?1");
    write.bind(1, string_member(collection, "id"))
        .bind(2, string_member(collection, "name"))
        .bind(3, boost::json::serialize(collection));
    write.execute();
  }

  std::optional<SqlError> create_table(const Object& collection) {
    std::string columns;
    for (const Value& field : collection.at("fields").as_array()) {
      if (!columns.empty()) columns += ", ";
      columns += quoted(field_name(field));
      // The id column is the primary key wherever it stands in the field list, and its type is
      // fixed here instead of coming from column_type.
      columns += field_name(field) == "id" ? " TEXT PRIMARY KEY NOT NULL"
                                           : " " + column_type(field_type(field));
    }
    return exec(db,
                "CREATE TABLE " + quoted(string_member(collection, "name")) + " (" + columns + ")");
  }

  // Brings the record table from the `before` definition to `after`: a rename, dropped,
  // renamed and added columns, matched by field id as PocketBase matches them.
  std::optional<SqlError> sync_table(const Object& before, const Object& after) {
    const std::string old_name = string_member(before, "name");
    const std::string new_name = string_member(after, "name");
    // This comparison is exact, so going from posts to Posts counts as a rename although SQLite
    // sees one and the same name.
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
    // The rename is done by now, so the column changes below must address the table by its new
    // name.
    const std::string table = "ALTER TABLE " + quoted(new_name);
    const Array& old_fields = before.at("fields").as_array();
    const Array& new_fields = after.at("fields").as_array();
    // Drops come before additions and renames so that a freed name can be used again. Removing a
    // field called title and adding another with a new id but the same name would otherwise fail
    // on a duplicate column.
    for (const Value& old : old_fields) {
      // The id column is left alone whatever its field id says, as SQLite cannot drop a primary
      // key column.
      if (field_name(old) == "id" || find_field_by_id(new_fields, field_id(old))) continue;
      if (auto error = exec(db, table + " DROP COLUMN " + quoted(field_name(old)))) return error;
    }
    for (const Value& field : new_fields) {
      const Value* old = find_field_by_id(old_fields, field_id(field));
      if (field_name(field) == "id") continue;
      // A field id unknown to the old definition means a new column. A known id with another name
      // means a rename, which keeps the stored values; a known id with the same name needs no
      // statement.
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

  // Creates the collection's indexes in its table. Failures are validation entries per index.
  Errors create_indexes(const Object& collection) {
    // Errors are keyed by position in the indexes array, so a failure of the second index is
    // reported under "1". The loop goes on after a failure, which lets one reply list them all.
    Errors errors;
    const Array& indexes = collection.at("indexes").as_array();
    for (std::size_t i = 0; i < indexes.size(); ++i) {
      // The result is used without a test, so each index text must be one that parse_index accepts
      // by the time save gets here.
      Index index = *parse_index(indexes[i].as_string());
      // The collection's name replaces the table named in the text, so the index is built on this
      // collection's table in any case.
      index.table = string_member(collection, "name");
      if (auto error = exec(db, index_sql(index))) {
        errors[std::to_string(i)] =
            invalid("validation_invalid_index_expression",
                    "Failed to create index " + index.name + " - " + error->message + ".");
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
      // An empty collation means that none was given, and build_index then leaves the clause out.
      if (!column.collate.empty()) (void)quoted(column.collate);
    }
    // The sort order needs no check, because parse_index sets it to ASC, to DESC or not at all.
    return build_index(index);
  }

  void drop_indexes(const Object& collection) {
    for (const Value& text : collection.at("indexes").as_array()) {
      // Text that does not parse is passed over, and IF EXISTS lets an index that is already gone
      // go by without an error.
      if (auto index = parse_index(text.as_string())) {
        exec_or_throw(db, "DROP INDEX IF EXISTS " + quoted(index->name));
      }
    }
  }

  // ------------------------------------------------------------------------------------------
  // Records

  static std::string select_list(const Object& collection) {
    // Columns are listed in the order of the fields array. export_record reads them by position,
    // so the two must change together.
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
    RecordValues members{{"collectionId", Value(string_member(collection, "id"))},
                         {"collectionName", Value(string_member(collection, "name"))}};
    // Counts along with the fields, so `row` must come from a SELECT that begins with select_list
    // of the same collection; otherwise values end up under the wrong names.
    int column = 0;
    for (const Value& field : collection.at("fields").as_array()) {
      // Number fields leave as JSON numbers and fields of other types as strings.
      members[field_name(field)] =
          field_type(field) == "number" ? Value(row.number(column)) : Value(row.text(column));
      ++column;
    }
    return sorted(members);
  }

  std::optional<Object> read_record(const Object& collection, std::string_view id) {
    // SQL parameters can stand for values only, so table and column names are put into the text
    // through quoted while the id is bound.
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
      // The filter's field must be in the definition before its name enters the SQL; an unknown
      // one is answered 400 without a query.
      if (!find_field(collection->at("fields").as_array(), query.filter->field)) {
        return error_reply(400, kBadRequest);
      }
      where = " WHERE " + quoted(query.filter->field) + " = ?1";
    }
    const std::int64_t per_page =
        query.per_page <= 0 ? kDefaultPerPage : std::min(query.per_page, kMaxPerPage);
    const std::int64_t page = std::max<std::int64_t>(query.page, 1);

    // Limit and offset keep the numbers 2 and 3 even when no filter uses ?1, so their binds stay
    // the same in both cases. The fixed rowid order keeps the pages from overlapping while the
    // table is unchanged.
    Statement select(db, "SELECT " + select_list(*collection) + " FROM " + table + where +
                             " ORDER BY rowid LIMIT ?2 OFFSET ?3");
    if (query.filter) select.bind(1, query.filter->value);
    // Pages count from 1, so page 3 at 30 per page skips (3 - 1) * 30 = 60 rows.
    select.bind_int(2, per_page).bind_int(3, (page - 1) * per_page);
    Array items;
    while (select.step())
      items.emplace_back(export_record(*collection, select));

    // Both totals stay at -1 when the client asked to skip the count.
    std::int64_t total_items = -1;
    std::int64_t total_pages = -1;
    if (!query.skip_total) {
      // The same WHERE text makes the total count matching rows, not the whole table. Bound values
      // belong to one statement, so the filter value is bound again.
      Statement count(db, "SELECT count(*) FROM " + table + where);
      if (query.filter) count.bind(1, query.filter->value);
      count.step();
      total_items = count.integer(0);
      // Rounds up: 61 records at 30 per page give (61 + 29) / 30 = 3 pages, and no records give 0.
      total_pages = (total_items + per_page - 1) / per_page;
    }
    return Reply{200, Object{{"items", std::move(items)},
                             {"page", page},
                             {"perPage", per_page},
                             {"totalItems", total_items},
                             {"totalPages", total_pages}}};
  }

  // Writes all fields, not just changed ones, so `values` needs an entry for each field except id.
  // Parameter 1 is the id and names[i] is parameter i + 2, both in the SQL and in the binds: with
  // title and votes, an insert lists id, title, votes and takes ?1, ?2, ?3.
  Reply write_record(const Object& collection, const std::string& id, const RecordValues& values,
                     bool insert) {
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
      // Setting the id to itself gives the SET list a first item, so each further column can start
      // with a comma and a collection with no other field still yields valid SQL.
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
      // By now a value must be a double or a string, as get_string requires a string and does no
      // conversion.
      if (value.is_double()) {
        write.bind(index, value.get_double());
      } else {
        write.bind(index, std::string_view(value.get_string()));
      }
    }
    write.step();
    // A broken constraint is the client's error, so it is answered 400 with entries per field and
    // not left to become a 500.
    if (const auto& constraint = write.constraint_error()) {
      Errors errors = unique_errors(*constraint);
      // Like PocketBase, the answer names no field for a constraint it cannot map to one (a
      // unique index over an expression); the failure still says which constraint it was.
      Reply reply =
          error_reply(400, insert ? kCreateRecordFailed : kUpdateRecordFailed, sorted(errors));
      if (errors.empty()) reply.failure = SqlError{sql, *constraint}.text();
      return reply;
    }
    // The reply shows the row as SQLite stored it. Reading it back finds it, since it was either
    // just inserted or seen by update_record under the same lock.
    return Reply{200, *read_record(collection, id)};
  }

  Reply create_record(std::string_view name, const Body& body) {
    auto collection = find(name);
    if (!collection) return error_reply(404, kMissingCollection);
    auto sent = sent_object(body, kReadFailed);
    if (!sent) return std::move(sent.error());

    const Array& fields = collection->at("fields").as_array();
    // Defaults go in first and sent values over them, so fields the client left out still have the
    // entry that write_record needs.
    RecordValues values = record_defaults(fields);
    Errors errors = apply_values(fields, **sent, values);
    std::string id;
    if (const Value* sent_id = (*sent)->if_contains("id")) id = to_text(*sent_id);
    // A missing id and one whose text is empty are treated alike: ids are drawn until one is free
    // in this collection.
    if (id.empty()) {
      do {
        id = random_id(random);
      } while (read_record(*collection, id));
    } else if (auto error = check_text(find_field(fields, "id")->as_object(), id)) {
      // The format is checked before the lookup, so an id gets one error at most and a malformed
      // one is never searched for.
      errors["id"] = std::move(*error);
    } else if (read_record(*collection, id)) {
      errors["id"] =
          invalid("validation_pk_invalid", "The record primary key is invalid or already exists.");
    }
    if (!errors.empty()) return error_reply(400, kCreateRecordFailed, sorted(errors));
    return write_record(*collection, id, values, true);
  }

  Reply update_record(std::string_view name, std::string_view id, const Body& body) {
    auto collection = find(name);
    if (!collection) return error_reply(404, kMissingCollection);
    auto existing = read_record(*collection, id);
    if (!existing) return error_reply(404, kNotFound);
    auto sent = sent_object(body, kReadFailed);
    if (!sent) return std::move(sent.error());

    const Array& fields = collection->at("fields").as_array();
    // The stored record is the starting point, so fields missing from the body are written back
    // with their present values.
    RecordValues values;
    for (const Value& field : fields) {
      if (field_name(field) != "id") values[field_name(field)] = existing->at(field_name(field));
    }
    Errors errors = apply_values(fields, **sent, values);
    // Sending the id unchanged is accepted, which lets a client send back a whole record it has
    // read.
    if (const Value* sent_id = (*sent)->if_contains("id"); sent_id && to_text(*sent_id) != id) {
      errors["id"] = invalid("validation_pk_change", "The record primary key cannot be changed.");
    }
    if (!errors.empty()) return error_reply(400, kUpdateRecordFailed, sorted(errors));
    return write_record(*collection, std::string(id), values, false);
  }
};

std::expected<std::unique_ptr<Store>, std::string> Store::open(const std::string& path) {
  sqlite3* db = nullptr;
  const int rc =
      sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  // SQLite usually hands out a handle even when opening fails. It holds the message and must still
  // be closed. When there is none, the text comes from the result code, and sqlite3_close accepts
  // null.
  if (rc != SQLITE_OK) {
    std::string error = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close(db);
    return std::unexpected("cannot open " + path + ": " + error);
  }
  // The store owns the handle from here on, so the error return below closes it too.
  std::unique_ptr<Store> store(new Store(db));
  if (auto error = exec(db,
                        "CREATE TABLE IF NOT EXISTS _collections (id TEXT PRIMARY KEY NOT NULL, "
                        "name TEXT NOT NULL, definition TEXT NOT NULL)")) {
    return std::unexpected("cannot prepare " + path + ": " + error->message);
  }
  return store;
}

Store::Store(sqlite3* db) : impl_(std::make_unique<Impl>(db)) {}

// Defined here because destroying the unique_ptr needs the complete Impl type.
Store::~Store() = default;

// Runs one operation under the lock. An unexpected failure (disk full, a broken definition in
// the file) has rolled back what the operation began by the time it arrives here, and is
// answered 500 as PocketBase answers an internal error; its text stays with the reply.
template <typename Operation>
Reply Store::guarded(Operation&& operation) {
  // The lock covers the whole operation, so what a check found, such as a free record id, still
  // holds within this store when the write follows.
  std::lock_guard lock(mutex_);
  try {
    return operation(*impl_);
  } catch (const std::exception& failure) {
    Reply reply = error_reply(500, kBadRequest);
    reply.failure = failure.what();
    return reply;
  }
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

// Takes the lock directly, since guarded can return only a Reply. The id is not compared with any
// table.
std::string Store::new_id() {
  std::lock_guard lock(mutex_);
  return random_id(impl_->random);
}

}  // namespace devstack::pb
