#pragma once

// The little of SQLite the stand-in's store needs: prepared statements with bound values,
// statements without results, and identifiers quoted only once they are known to be words.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace devstack::pb {

// One prepared statement. Values always go in through bind(), never into the SQL text.
// Throws std::runtime_error when SQLite fails for a reason other than a constraint.
class Statement {
 public:
  Statement(sqlite3* db, std::string_view sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& bind(int index, std::string_view text);
  Statement& bind(int index, double number);
  Statement& bind_int(int index, std::int64_t number);

  // True while there is a row. A constraint violation ends the statement and is reported by
  // constraint_error() instead of throwing.
  bool step();

  [[nodiscard]] const std::optional<std::string>& constraint_error() const {
    return constraint_error_;
  }
  [[nodiscard]] std::string text(int column) const;
  [[nodiscard]] double number(int column) const;
  [[nodiscard]] std::int64_t integer(int column) const;

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
  std::optional<std::string> constraint_error_;
};

// Runs SQL that returns no rows; SQLite's error text on failure.
std::optional<std::string> exec(sqlite3* db, const std::string& sql);

// `identifier` in double quotes. Every identifier that reaches SQL text is a collection, field
// or index name checked against `^\w+$` before any statement is built; this refuses (throws
// std::logic_error) anything that slipped past, as the last line of that defence.
[[nodiscard]] std::string quoted(std::string_view identifier);

}  // namespace devstack::pb
