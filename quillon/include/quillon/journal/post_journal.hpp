#pragma once

// The post journal: the posts whose record has not landed yet, kept in a SQLite database in the
// state directory so that a restart keeps them. A post is kept with its Idempotency-Key before
// its runner request goes out, kept again as answered after the runner's answer and before the
// record write, and dropped once the record write lands. A kill while the runner holds the
// request leaves the key, and the next start repeats the post with it; a kill after the answer
// leaves the answered post, and the next start writes its record instead of posting the PDA a
// second time.
//
// Layout 2 added the key and the answered flag to layout 1; a journal of layout 1 is brought to
// layout 2 when it is opened, its posts kept as answered ones without a key.
//
// One daemon at a time: the directory's lock file is held for the life of the journal, because
// two daemons sharing one journal would each take the other's posts for their own.
//
// The calls block on the disk. The journal is not shared between threads; its writer
// (journal_writer.hpp) calls it from a thread of its own.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "quillon/cycle/posts.hpp"
#include "quillon/error.hpp"

// SQLite's connection; only the journal's own sources see its header.
struct sqlite3;

namespace quillon::journal {

// A post as the journal keeps it: one row of its table, read into and written from the cycle's
// own type.
using JournalEntry = PendingPost;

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
  // none and bringing one of layout 1 to layout 2. A journal that cannot be opened or read, or
  // one of another layout, is an error naming the file: it is never emptied or replaced.
  [[nodiscard]] static Result<PostJournal> open(const std::filesystem::path& directory);

  PostJournal(PostJournal&&) noexcept;
  PostJournal& operator=(PostJournal&&) noexcept;
  ~PostJournal();

  // Every post kept, in no particular order.
  [[nodiscard]] Result<std::vector<JournalEntry>> entries();
  // Applies the changes in order, in one transaction. When it keeps an answered post it is on
  // the disk when this returns; otherwise it is in the write-ahead log, which a kill of the
  // process does not undo, and reaches the disk with the next commit that is.
  [[nodiscard]] Result<void> apply(std::span<const JournalChange> changes);

  [[nodiscard]] const std::filesystem::path& file() const { return file_; }

 private:
  struct Closer {
    void operator()(sqlite3* database) const;
  };

  PostJournal(std::filesystem::path file, int lock, sqlite3* database);
  [[nodiscard]] Result<void> execute(const char* sql);
  [[nodiscard]] Error failure(const std::string& what) const;

  std::filesystem::path file_;
  int lock_ = -1;
  std::unique_ptr<sqlite3, Closer> database_;
  bool synced_ = true;  // the connection's synchronous setting is FULL
};

}  // namespace quillon::journal
