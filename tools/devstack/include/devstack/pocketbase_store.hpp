#pragma once

// The state of the PocketBase stand-in in SQLite: collection definitions as JSON in the table
// `_collections`, and each collection's records in a table of the collection's own name with
// one column per field, the way PocketBase lays them out. Every operation answers the way
// PocketBase answers the corresponding call from a superuser: status and JSON body. The checks
// that need no database live in pocketbase_collection and pocketbase_fields; this is the part
// that reads and writes SQLite.
//
// A failure of SQLite that PocketBase would not answer as a validation error ends as a 500 (or
// the endpoint's own 400) whose Reply::failure holds SQLite's text and the statement it came
// from; what was begun is rolled back.
//
// Thread-safe: every operation runs under one lock on the one connection.

#include <boost/json/value.hpp>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include "devstack/pocketbase_syntax.hpp"
#include "devstack/pocketbase_wire.hpp"

struct sqlite3;

namespace devstack::pb {

// The query of a record list, as read from the request.
struct ListQuery {
  std::optional<FieldFilter> filter;
  std::int64_t page = 1;
  std::int64_t per_page = 30;
  bool skip_total = false;
};

class Store {
 public:
  // Opens or creates the database at `path` (":memory:" for one that lives in memory only).
  [[nodiscard]] static std::expected<std::unique_ptr<Store>, std::string> open(
      const std::string& path);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // `name_or_id` is a collection's name in any case or its exact id. An answer other than 200
  // or 404 carries the store's failure.
  [[nodiscard]] Reply view_collection(std::string_view name_or_id);
  [[nodiscard]] Reply create_collection(const Body& body);
  [[nodiscard]] Reply update_collection(std::string_view name_or_id, const Body& body);

  [[nodiscard]] Reply list_records(std::string_view collection, const ListQuery& query);
  [[nodiscard]] Reply create_record(std::string_view collection, const Body& body);
  [[nodiscard]] Reply update_record(std::string_view collection, std::string_view id,
                                    const Body& body);

  // Generates ids with the store's own random source (for the superuser record, say).
  [[nodiscard]] std::string new_id();

 private:
  struct Impl;
  explicit Store(sqlite3* db);
  template <typename Operation>
  Reply guarded(Operation&& operation);

  std::mutex mutex_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace devstack::pb
