#pragma once

// The sweep cycle: discover the deposit requests, post each due PDA to the sweep runner, and
// record the post so that a PDA is posted at most once in 4 hours.
//
// The cycle reaches its peers, the wall clock and the pause only through the small interfaces
// of its ports (deposit_source.hpp, post_store.hpp, sweep_runner.hpp, clock.hpp), so tests drive
// it with fakes and a manual clock.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "quillon/cycle/clock.hpp"
#include "quillon/cycle/cycle_observer.hpp"
#include "quillon/cycle/cycle_settings.hpp"
#include "quillon/cycle/deposit_source.hpp"
#include "quillon/cycle/in_hand.hpp"
#include "quillon/cycle/pda_outcome.hpp"
#include "quillon/cycle/pending_posts.hpp"
#include "quillon/cycle/post_store.hpp"
#include "quillon/cycle/posts.hpp"
#include "quillon/cycle/shard.hpp"
#include "quillon/cycle/sweep_runner.hpp"
#include "quillon/service/stop.hpp"

namespace quillon {

class PdaReport;

class SweepCycle {
 public:
  // All four, and the stop state and observer when given, must outlive the cycle.
  SweepCycle(DepositSource& deposits, PostStore& posts, SweepRunner& runner, Clock& clock,
             CycleSettings settings = {});

  // One cycle without the pause. Never fails: every failure is logged and skipped. Must run on
  // a strand or a single-threaded executor: the PDAs in hand share the cycle's state.
  boost::asio::awaitable<void> run_once();
  // Cycles and pauses until a stop is requested; the PDAs in hand when it comes are finished.
  boost::asio::awaitable<void> run_until_stopped();

 private:
  boost::asio::awaitable<void> work_through(const std::vector<std::string>& pdas,
                                            const PostRecords* recent);
  // The records posted within the window, or none after a warning when they cannot be read.
  boost::asio::awaitable<std::optional<PostRecords>> read_recent();
  // Takes batches of PDAs from the list in order until none is left or a stop is requested.
  boost::asio::awaitable<void> work(InHand& in_hand, const PostRecords* recent);
  boost::asio::awaitable<void> handle(InHand::Batch& batch, const PostRecords* recent);
  boost::asio::awaitable<Result<PostRecords>> read_together(const std::vector<std::string>& pdas);
  // Handles one PDA from its record as `known`, or as read alone when not known, and reports it.
  boost::asio::awaitable<void> handle(const std::string& pda, std::optional<Lookup> known);
  // What becomes of one PDA: its remembered post, else its record, decides whether it is
  // skipped, only logged (a dry run) or posted, and a post's record is then written.
  boost::asio::awaitable<PdaOutcome> decide(const std::string& pda, std::optional<Lookup> known,
                                            PdaReport& report);
  // The key of the post about to go out: that of the post of `pda` that got no answer within
  // 4 hours, or a new one, remembered and kept in the journal, when there is one, before this
  // returns.
  boost::asio::awaitable<std::string> key_for(const std::string& pda, PdaReport& report);
  // The key of a post of `pda` that got no answer, forgotten: its record landed all the same.
  boost::asio::awaitable<void> forget_key(const std::string& pda);
  // The record write after the runner answered; the post is kept in the journal as answered,
  // when there is one, before the write, and remembered should the write fail. True once the
  // record landed.
  boost::asio::awaitable<bool> write_record(PendingPost post, PdaReport& report);
  // Writes the record of a remembered post again; it is forgotten once the write lands.
  boost::asio::awaitable<void> record_again(PendingPost post, PdaReport& report);
  // The remembered posts of PDAs that this cycle did not list, written after the listed ones.
  boost::asio::awaitable<void> record_unlisted(const std::vector<std::string>& listed);
  boost::asio::awaitable<void> forget_expired();
  [[nodiscard]] bool stopping() const { return stop_ != nullptr && stop_->requested(); }

  DepositSource& deposits_;
  PostStore& posts_;
  SweepRunner& runner_;
  Clock& clock_;
  std::chrono::milliseconds pause_;
  std::size_t concurrency_;
  std::size_t lookup_batch_;
  std::optional<Shard> shard_;
  bool dry_run_;
  bool recent_records_;
  PendingPosts pending_;
  journal::JournalWriter* journal_;
  const StopState* stop_;
  CycleObserver unobserved_;  // stands in when no observer is given
  CycleObserver& observer_;
};

}  // namespace quillon
