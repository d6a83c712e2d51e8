#include "devstack/pocketbase_sqlite.hpp"

#include <sqlite3.h>

#include <stdexcept>

#include "devstack/pocketbase_wire.hpp"

namespace devstack::pb {
namespace {

[[noreturn]] void fail(std::string_view sql, std::string message) {
  throw std::runtime_error(SqlError{std::string(sql), std::move(message)}.text());
}

// Some failures (a full disk, say) end the transaction inside SQLite already.
bool in_transaction(sqlite3* db) {
  return sqlite3_get_autocommit(db) == 0;
}

}  // namespace

Statement::Statement(sqlite3* db, std::string_view sql) : db_(db) {
  if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr) !=
      SQLITE_OK) {
    fail(sql, sqlite3_errmsg(db));
  }
}

Statement::~Statement() {
  sqlite3_finalize(stmt_);
}

Statement& Statement::bind(int index, std::string_view text) {
  sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  return *this;
}

Statement& Statement::bind(int index, double number) {
  sqlite3_bind_double(stmt_, index, number);
  return *this;
}

Statement& Statement::bind_int(int index, std::int64_t number) {
  sqlite3_bind_int64(stmt_, index, number);
  return *this;
}

bool Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  if ((rc & 0xFF) == SQLITE_CONSTRAINT) {
    constraint_error_ = sqlite3_errmsg(db_);
    return false;
  }
  fail(sqlite3_sql(stmt_), sqlite3_errmsg(db_));
}

void Statement::execute() {
  while (step()) {
  }
  if (constraint_error_) fail(sqlite3_sql(stmt_), *constraint_error_);
}

std::string Statement::text(int column) const {
  const auto* bytes = sqlite3_column_text(stmt_, column);
  if (bytes == nullptr) return {};
  return std::string(reinterpret_cast<const char*>(bytes),
                     static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
}

double Statement::number(int column) const {
  return sqlite3_column_double(stmt_, column);
}

std::int64_t Statement::integer(int column) const {
  return sqlite3_column_int64(stmt_, column);
}

std::optional<SqlError> exec(sqlite3* db, const std::string& sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) == SQLITE_OK) return std::nullopt;
  SqlError error{sql, message ? message : sqlite3_errmsg(db)};
  sqlite3_free(message);
  return error;
}

void exec_or_throw(sqlite3* db, const std::string& sql) {
  if (auto error = exec(db, sql)) throw std::runtime_error(error->text());
}

Transaction::Transaction(sqlite3* db) : db_(db) {
  exec_or_throw(db_, "BEGIN IMMEDIATE");
}

Transaction::~Transaction() {
  if (open_ && in_transaction(db_)) (void)exec(db_, "ROLLBACK");
}

void Transaction::commit() {
  exec_or_throw(db_, "COMMIT");
  open_ = false;
}

void Transaction::rollback() {
  open_ = false;
  if (in_transaction(db_)) exec_or_throw(db_, "ROLLBACK");
}

std::string quoted(std::string_view identifier) {
  if (!is_word(identifier)) throw std::logic_error("identifier reached SQL unchecked");
  return "\"" + std::string(identifier) + "\"";
}

}  // namespace devstack::pb
