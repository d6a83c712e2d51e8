#pragma once

// The little of SQLite the stand-in's store needs: prepared statements with bound values,
// statements without results, a write transaction, and identifiers quoted only once they are
// known to be words.
//
// A failure that is no answer of PocketBase's but a fault of the store (a statement that does
// not prepare, a disk that is full, a transaction that does not commit) is thrown as
// std::runtime_error whose what() is "<the SQL>: <SQLite's own message>"; the store turns it
// into its 500 answer and keeps the text. The SQL holds no values: they are always bound.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace devstack::pb {

// One prepared statement. Values always go in through bind(), never into the SQL text.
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
  // constraint_error() (SQLite's message) instead of throwing: PocketBase answers some of them.
  bool step();
  // Runs a statement whose rows nobody reads and whose constraint violations would be faults
  // of the store: they throw like any other failure.
  void execute();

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

// SQL that SQLite refused, and SQLite's own message.
struct SqlError {
  std::string sql;
  std::string message;
  // "<sql>: <message>", the text of the thrown failures.
  [[nodiscard]] std::string text() const { return sql + ": " + message; }
};

// Runs SQL that returns no rows; what SQLite said when it refused it.
[[nodiscard]] std::optional<SqlError> exec(sqlite3* db, const std::string& sql);
// The same for SQL whose failure is a fault of the store: throws.
void exec_or_throw(sqlite3* db, const std::string& sql);

// One write transaction, begun at once (BEGIN IMMEDIATE) and rolled back unless committed.
// Each step throws when SQLite refuses it.
class Transaction {
 public:
  explicit Transaction(sqlite3* db);
  // Rolls back a transaction still open. That happens only on the way out of a thrown failure,
  // which carries its own text, so a refusal here is not thrown over it.
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  void commit();
  void rollback();

 private:
  sqlite3* db_;
  bool open_ = true;
};

// `identifier` in double quotes. Every identifier that reaches SQL text is a collection, field
// or index name checked against `^\w+$` before any statement is built; this refuses (throws
// std::logic_error) anything that slipped past, as the last line of that defence.
[[nodiscard]] std::string quoted(std::string_view identifier);

}  // namespace devstack::pb
