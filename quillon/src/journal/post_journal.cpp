#include "quillon/journal/post_journal.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace quillon::journal {
namespace {

// Marks the file as ours ("quil"), so that another program's database is not taken for a
// journal, and says which layout it has.
constexpr int kApplicationId = 0x7175696c;
constexpr int kLayoutVersion = 2;
// Layout 1 kept answered posts only: no key, no answered flag. Its posts are answered ones.
constexpr int kFirstLayout = 1;
constexpr const char* kCreatePosts =
    "CREATE TABLE posts (pda TEXT PRIMARY KEY NOT NULL, posted_unix INTEGER NOT NULL, "
    "record_id TEXT, idempotency_key TEXT, answered INTEGER NOT NULL DEFAULT 1) WITHOUT ROWID;";
constexpr const char* kFromFirstLayout =
    "ALTER TABLE posts ADD COLUMN idempotency_key TEXT;"
    "ALTER TABLE posts ADD COLUMN answered INTEGER NOT NULL DEFAULT 1;";
constexpr int kBusyMilliseconds = 5000;

struct StatementFinalizer {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

// Binds `text`, which must outlive the statement's step, or NULL without one.
void bind_text_or_null(sqlite3_stmt* statement, int index, const std::string* text) {
  if (text == nullptr) {
    sqlite3_bind_null(statement, index);
  } else {
    sqlite3_bind_text(statement, index, text->data(), static_cast<int>(text->size()),
                      SQLITE_STATIC);
  }
}

std::string system_error(int number) {
  return std::strerror(number);
}

}  // namespace

void PostJournal::Closer::operator()(sqlite3* database) const {
  sqlite3_close_v2(database);
}

PostJournal::PostJournal(std::filesystem::path file, int lock, sqlite3* database)
    : file_(std::move(file)), lock_(lock), database_(database) {}

PostJournal::PostJournal(PostJournal&& other) noexcept
    : file_(std::move(other.file_)),
      lock_(std::exchange(other.lock_, -1)),
      database_(std::move(other.database_)),
      synced_(other.synced_) {}

PostJournal& PostJournal::operator=(PostJournal&& other) noexcept {
  if (this == &other) return *this;
  database_ = std::move(other.database_);
  if (lock_ >= 0) ::close(lock_);
  lock_ = std::exchange(other.lock_, -1);
  file_ = std::move(other.file_);
  synced_ = other.synced_;
  return *this;
}

PostJournal::~PostJournal() {
  database_.reset();  // closed while the lock is still held
  if (lock_ >= 0) ::close(lock_);
}

Error PostJournal::failure(const std::string& what) const {
  return Error::because(what + " " + file_.string() + ": " + sqlite3_errmsg(database_.get()),
                        sqlite3_errstr(sqlite3_extended_errcode(database_.get())));
}

Result<void> PostJournal::execute(const char* sql) {
  if (sqlite3_exec(database_.get(), sql, nullptr, nullptr, nullptr) != SQLITE_OK)
    return std::unexpected(failure("cannot write the post journal"));
  return {};
}

Result<PostJournal> PostJournal::open(const std::filesystem::path& directory) {
  const std::filesystem::path lock_path = directory / kLockName;
  const int lock = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock < 0) {
    return fail("cannot open the lock file " + lock_path.string() + ": " + system_error(errno));
  }
  if (::flock(lock, LOCK_EX | LOCK_NB) != 0) {
    const int number = errno;
    ::close(lock);
    if (number == EWOULDBLOCK) {
      return fail("another quillon already uses the state directory " + directory.string() +
                  " (it holds " + lock_path.string() + ")");
    }
    return fail("cannot lock " + lock_path.string() + ": " + system_error(number));
  }

  const std::filesystem::path file = directory / kFileName;
  sqlite3* database = nullptr;
  const int opened =
      sqlite3_open_v2(file.c_str(), &database, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  PostJournal journal(file, lock, database);  // owns both from here on, even on failure
  if (opened != SQLITE_OK) return std::unexpected(journal.failure("cannot open the post journal"));
  sqlite3_extended_result_codes(database, 1);
  sqlite3_busy_timeout(database, kBusyMilliseconds);

  // Reading the header is the first read: a damaged file fails here.
  int application_id = 0;
  int version = 0;
  int tables = 0;
  for (auto [sql, into] : {std::pair{"PRAGMA application_id", &application_id},
                           std::pair{"PRAGMA user_version", &version},
                           std::pair{"SELECT count(*) FROM sqlite_master", &tables}}) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(database, sql, -1, &raw, nullptr) != SQLITE_OK)
      return std::unexpected(journal.failure("cannot read the post journal"));
    const Statement statement(raw);
    if (sqlite3_step(raw) != SQLITE_ROW)
      return std::unexpected(journal.failure("cannot read the post journal"));
    *into = sqlite3_column_int(raw, 0);
  }

  // WAL: a commit appends to the log and syncs it; FULL makes that sync wait for the disk, so a
  // kept post survives a power cut as well as a kill. apply() lowers it for commits that need
  // not wait.
  if (auto set = journal.execute("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL"); !set)
    return std::unexpected(std::move(set.error()));
  const std::string header = "PRAGMA application_id=" + std::to_string(kApplicationId) +
                             "; PRAGMA user_version=" + std::to_string(kLayoutVersion) + ";";
  if (application_id == 0 && version == 0 && tables == 0) {
    const std::string create = std::string("BEGIN IMMEDIATE;") + kCreatePosts + header + "COMMIT";
    auto created = journal.execute(create.c_str());
    if (!created) return std::unexpected(std::move(created.error()));
  } else if (application_id == kApplicationId && version == kFirstLayout) {
    // One transaction: a kill on the way leaves the journal of layout 1 as it was.
    const std::string migrate =
        std::string("BEGIN IMMEDIATE;") + kFromFirstLayout + header + "COMMIT";
    // A step that fails leaves the transaction open; closing the journal on the way out rolls it
    // back.
    if (auto migrated = journal.execute(migrate.c_str()); !migrated)
      return std::unexpected(std::move(migrated.error()));
  } else if (application_id != kApplicationId || version != kLayoutVersion) {
    return fail(file.string() + " is not a post journal of this version (application id " +
                std::to_string(application_id) + ", layout " + std::to_string(version) + ")");
  }
  // A table of another shape under the right header fails here rather than at the first post.
  if (auto read = journal.entries(); !read) return std::unexpected(std::move(read.error()));
  return journal;
}

Result<std::vector<JournalEntry>> PostJournal::entries() {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(database_.get(),
                         "SELECT pda, posted_unix, record_id, idempotency_key, answered FROM posts",
                         -1, &raw, nullptr) != SQLITE_OK) {
    return std::unexpected(failure("cannot read the post journal"));
  }
  const Statement statement(raw);
  std::vector<JournalEntry> entries;
  int step = SQLITE_ROW;
  while ((step = sqlite3_step(raw)) == SQLITE_ROW) {
    JournalEntry& entry = entries.emplace_back();
    entry.pda = reinterpret_cast<const char*>(sqlite3_column_text(raw, 0));
    entry.posted_unix = sqlite3_column_int64(raw, 1);
    if (sqlite3_column_type(raw, 2) != SQLITE_NULL)
      entry.record_id = reinterpret_cast<const char*>(sqlite3_column_text(raw, 2));
    if (sqlite3_column_type(raw, 3) != SQLITE_NULL)
      entry.key = reinterpret_cast<const char*>(sqlite3_column_text(raw, 3));
    entry.answered = sqlite3_column_int(raw, 4) != 0;
  }
  if (step != SQLITE_DONE) return std::unexpected(failure("cannot read the post journal"));
  return entries;
}

Result<void> PostJournal::apply(std::span<const JournalChange> changes) {
  sqlite3_stmt* keep_raw = nullptr;
  sqlite3_stmt* drop_raw = nullptr;
  if (sqlite3_prepare_v2(database_.get(),
                         "INSERT OR REPLACE INTO posts "
                         "(pda, posted_unix, record_id, idempotency_key, answered) "
                         "VALUES (?1, ?2, ?3, ?4, ?5)",
                         -1, &keep_raw, nullptr) != SQLITE_OK) {
    return std::unexpected(failure("cannot write the post journal"));
  }
  const Statement keep(keep_raw);
  if (sqlite3_prepare_v2(database_.get(), "DELETE FROM posts WHERE pda = ?1", -1, &drop_raw,
                         nullptr) != SQLITE_OK) {
    return std::unexpected(failure("cannot write the post journal"));
  }
  const Statement drop(drop_raw);

  // Only an answered post must survive a power cut: it stands for a sweep the runner did. A key
  // (or a drop) is written to the log without waiting for the disk, which a kill cannot undo; a
  // power cut may take the last ones, and their posts' repeats then carry new keys. The next
  // synced commit takes them to the disk with it.
  const bool synced = std::ranges::any_of(
      changes, [](const JournalChange& change) { return change.keep && change.entry.answered; });
  if (synced != synced_) {
    if (auto set = execute(synced ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=NORMAL");
        !set) {
      return set;
    }
    synced_ = synced;
  }
  if (auto begun = execute("BEGIN IMMEDIATE"); !begun) return begun;
  for (const JournalChange& change : changes) {
    sqlite3_stmt* statement = change.keep ? keep_raw : drop_raw;
    sqlite3_reset(statement);
    bind_text_or_null(statement, 1, &change.entry.pda);
    if (change.keep) {
      sqlite3_bind_int64(statement, 2, change.entry.posted_unix);
      bind_text_or_null(statement, 3, change.entry.record_id ? &*change.entry.record_id : nullptr);
      bind_text_or_null(statement, 4, change.entry.key.empty() ? nullptr : &change.entry.key);
      sqlite3_bind_int(statement, 5, change.entry.answered ? 1 : 0);
    }
    if (sqlite3_step(statement) != SQLITE_DONE) {
      Error error = failure("cannot write the post journal");
      sqlite3_exec(database_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
      return std::unexpected(std::move(error));
    }
  }
  return execute("COMMIT");
}

}  // namespace quillon::journal
