#pragma once

// Writes the post journal from the cycle without blocking it: the changes go to the disk on a
// thread of the writer's own, and the changes that arrive while one commit is on its way share
// the next commit. With many PDAs in hand, their posts pay a few syncs between them, not one
// each.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quillon/error.hpp"
#include "quillon/journal/post_journal.hpp"

namespace quillon::journal {

class JournalWriter {
 public:
  explicit JournalWriter(PostJournal journal) : journal_(std::move(journal)) {}
  JournalWriter(const JournalWriter&) = delete;
  JournalWriter& operator=(const JournalWriter&) = delete;

  // Returns once `change` is on the disk. Call from one strand or single-threaded executor.
  [[nodiscard]] boost::asio::awaitable<Result<void>> write(JournalChange change);
  // A post whose record landed leaves the journal. Nothing waits for that: while a commit is
  // on its way the drop joins the next one, and only otherwise does it commit now. A drop lost
  // to a kill costs one more record write after the restart, never a post.
  [[nodiscard]] boost::asio::awaitable<void> drop(std::string pda);
  // How many commits the changes took so far.
  [[nodiscard]] std::uint64_t commits() const { return commits_; }

 private:
  struct Waiter {
    bool done = false;
    Result<void> result;
  };

  // Applies `changes` on the disk thread and returns their outcome.
  [[nodiscard]] boost::asio::awaitable<Result<void>> commit(std::vector<JournalChange> changes);
  // Until the next commit ends (or any other wake-up of those waiting).
  [[nodiscard]] boost::asio::awaitable<void> woken();

  PostJournal journal_;  // used on `disk_` only, once the writer is made
  std::vector<JournalChange> queued_;
  std::vector<Waiter*> waiting_;  // those of the changes queued
  bool committing_ = false;
  std::uint64_t commits_ = 0;
  std::optional<boost::asio::steady_timer> committed_;  // cancelled to wake those waiting
  boost::asio::thread_pool disk_{1};                    // last: joined before the rest goes
};

}  // namespace quillon::journal
