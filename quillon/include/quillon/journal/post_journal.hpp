#pragma once

// The post journal: the posts the runner answered whose record has not landed yet, kept in a
// SQLite database in the state directory so that a restart keeps them. A post is kept after the
// runner's answer and before the record write, and dropped once the record write lands; a kill
// in between then leaves the post in the journal, and the next start takes it up again instead
// of posting the PDA a second time.
//
// One daemon at a time: the directory's lock file is held for the life of the journal, because
// two daemons sharing one journal would each take the other's posts for their own.
//
// The calls block on the disk. The journal is not shared between threads; its writer
// (journal_writer.hpp) calls it from a thread of its own.

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "quillon/error.hpp"

namespace quillon::journal {

// One answered post: the PDA, when the runner answered, and the id of its record if one was
// found before the post.
struct JournalEntry {
  std::string pda;
  std::int64_t posted_unix = 0;
  std::optional<std::string> record_id;

  friend bool operator==(const JournalEntry&, const JournalEntry&) = default;
};

// A post to keep, or (without a time) the PDA whose post to drop.
struct JournalChange {
  JournalEntry entry;
  bool keep = true;
};

class PostJournal {
 public:
  static constexpr const char* kFileName = "post-journal.sqlite3";
  static constexpr const char* kLockName = "post-journal.lock";

  // Takes the lock of `directory` and opens its journal, creating an empty one where there is
  // none. A journal that cannot be opened or read, or one of another layout, is an error naming
  // the file: it is never emptied or replaced.
  [[nodiscard]] static Result<PostJournal> open(const std::filesystem::path& directory);

  PostJournal(PostJournal&&) noexcept;
  PostJournal& operator=(PostJournal&&) noexcept;
  ~PostJournal();

  // Every post kept, in no particular order.
  [[nodiscard]] Result<std::vector<JournalEntry>> entries();
  // Applies the changes in order, in one transaction that is on the disk when this returns.
  [[nodiscard]] Result<void> apply(std::span<const JournalChange> changes);

  [[nodiscard]] const std::filesystem::path& file() const { return file_; }

 private:
  struct Closer {
    void operator()(sqlite3* database) const { sqlite3_close_v2(database); }
  };

  PostJournal(std::filesystem::path file, int lock, sqlite3* database);
  [[nodiscard]] Result<void> execute(const char* sql);
  [[nodiscard]] Error failure(const std::string& what) const;

  std::filesystem::path file_;
  int lock_ = -1;
  std::unique_ptr<sqlite3, Closer> database_;
};

}  // namespace quillon::journal
