#pragma once

// The sweep cycle: discover the deposit requests, post each due PDA to the sweep runner, and
// record the post so that a PDA is posted at most once in 4 hours.
//
// The cycle reaches its peers, the wall clock and the pause only through the small interfaces
// below, so tests drive it with fakes and a manual clock.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "quillon/cycle/in_hand.hpp"
#include "quillon/cycle/pda_outcome.hpp"
#include "quillon/cycle/pending_posts.hpp"
#include "quillon/cycle/shard.hpp"
#include "quillon/error.hpp"
#include "quillon/logging/warning_sink.hpp"
#include "quillon/pocketbase/records.hpp"
#include "quillon/service/stop.hpp"

namespace quillon {

namespace journal {
class JournalWriter;
}
class PdaReport;

// Pause after every cycle, whether it succeeded or not.
inline constexpr std::chrono::seconds kCyclePause{60};
// A PDA posted at most this many seconds ago is skipped; from 14400 s (4 hours) on it is due.
inline constexpr std::int64_t kRepostWindowSeconds = 14399;

// True when a PDA last posted at `last_posted_unix` must not be posted again at `now_unix`.
// A time in the future counts as recent. A difference too large for 64 bits can only mean a
// post in the distant past, so it counts as due instead of overflowing.
[[nodiscard]] bool posted_recently(std::int64_t now_unix, std::int64_t last_posted_unix);

// How far a record's time may be ahead of this host's clock as skew between the clocks of the
// hosts that write the records.
inline constexpr std::int64_t kClockSkewSeconds = 300;

// True when `last_posted_unix` is more than kClockSkewSeconds ahead of `now_unix`: a writer's
// clock that jumped, or a record someone set to hold the PDA back. It is still skipped as recent.
[[nodiscard]] bool dated_ahead(std::int64_t now_unix, std::int64_t last_posted_unix);

// Finds the deposit requests on chain: their PDAs in the order the chain node returned them,
// or the error that made discovery fail.
class DepositSource {
 public:
  virtual ~DepositSource() = default;
  [[nodiscard]] virtual boost::asio::awaitable<Result<std::vector<std::string>>> discover() = 0;
};

// The per-PDA post records. A warning met on the way (a token renewed) goes to `warnings`, the
// lines of the PDA at hand.
class PostStore {
 public:
  virtual ~PostStore() = default;
  [[nodiscard]] virtual boost::asio::awaitable<Result<std::optional<pocketbase::PostRecord>>>
  get_existing_post_record(const std::string& pda, WarningSink& warnings) = 0;
  [[nodiscard]] virtual boost::asio::awaitable<Result<void>> upsert_post_record(
      const std::string& pda, const std::optional<std::string>& record_id, std::int64_t posted_unix,
      WarningSink& warnings) = 0;
  // The write of a post whose first write failed, with the record id known then: as
  // upsert_post_record, except that a store which refuses a new record because the PDA has one
  // by now (another writer, or a write that landed unseen) updates that record instead.
  [[nodiscard]] virtual boost::asio::awaitable<Result<void>> rewrite_post_record(
      const std::string& pda, const std::optional<std::string>& record_id, std::int64_t posted_unix,
      WarningSink& warnings) {
    return upsert_post_record(pda, record_id, posted_unix, warnings);
  }
  // The records of all `pdas` at once. A store that cannot read many at once reads them one by
  // one; the first failure then fails them all.
  [[nodiscard]] virtual boost::asio::awaitable<Result<pocketbase::PostRecords>>
  get_existing_post_records(std::span<const std::string> pdas, WarningSink& warnings);
  // Every record posted at or after `since_unix`, by PDA; the first failure fails the whole
  // read. A store that cannot choose its records by time finds none, and every PDA is then
  // looked up as usual.
  [[nodiscard]] virtual boost::asio::awaitable<Result<pocketbase::PostRecords>>
  get_recent_post_records(std::int64_t since_unix, WarningSink& warnings);
};

// The runner's answer, with any status: the cycle logs it and does not interpret it.
struct RunnerAnswer {
  int status = 0;
  // The body as text (see http::body_text).
  std::string body;

  friend bool operator==(const RunnerAnswer&, const RunnerAnswer&) = default;
};

// The answer, or why none came (the HTTP client's error text). Without an answer nothing may
// be recorded: the PDA is posted again next cycle.
using RunnerOutcome = std::expected<RunnerAnswer, std::string>;

// Asks the sweep runner to sweep one PDA. `key` names the post (idempotency_key.hpp): the repeat
// of a post that got no answer carries the key of its first attempt.
class SweepRunner {
 public:
  virtual ~SweepRunner() = default;
  [[nodiscard]] virtual boost::asio::awaitable<RunnerOutcome> request_sweep(
      const std::string& pda, const std::string& key) = 0;
};

enum class StoreOperation { kRead, kWrite };

// What the cycle reports as it goes, for the service manager and the metrics. Every call but
// exchange_started() and cycle_finished() follows the completion of one exchange with a peer.
// The calls come from the main task; an observer must not block.
class CycleObserver {
 public:
  virtual ~CycleObserver() = default;
  // Before each exchange: discovery, a lookup, a runner request, a record write.
  virtual void exchange_started() {}
  virtual void discovered(std::size_t /*pdas*/) {}
  virtual void discovery_failed() {}
  virtual void looked_up() {}
  // A PDA posted within the last 4 hours.
  virtual void skipped() {}
  // A record dated ahead of the clock (see dated_ahead), before its PDA's skipped().
  virtual void record_ahead_of_clock() {}
  // A due PDA that a dry run sends nothing for.
  virtual void would_sweep() {}
  virtual void answered(int /*status*/) {}
  virtual void not_sent() {}
  virtual void recorded() {}
  virtual void store_failed(StoreOperation /*operation*/) {}
  // How many posts the runner answered whose record has not landed yet, after every change.
  virtual void pending_records(std::size_t /*posts*/) {}
  // After every cycle, also one whose discovery failed; `took` is its time before the pause.
  virtual void cycle_finished(std::chrono::steady_clock::duration /*took*/) {}
  // An answered post could not be kept in the post journal.
  virtual void journal_write_failed() {}
  // A remembered post whose record did not land within 4 hours was forgotten: its PDA is due.
  virtual void post_expired() {}
};

class Clock {
 public:
  virtual ~Clock() = default;
  // Whole seconds since the Unix epoch by the wall clock; a reading before the epoch gives 0.
  [[nodiscard]] virtual std::int64_t now_unix() const = 0;
  virtual boost::asio::awaitable<void> pause(std::chrono::milliseconds duration) = 0;
};

struct CycleSettings {
  std::chrono::milliseconds pause = kCyclePause;
  // How many PDAs of the list are in hand at once, taken in list order. With one, each PDA's
  // lines are written as they come; with more, each PDA's lines are written as one block once
  // the PDA is done.
  int concurrency = 1;
  // How many PDAs of the list each of those in hand takes at once: their records are read
  // together before the first of them is handled, and each is then handled from that answer.
  // With one, each PDA's record is read alone as it is handled.
  int lookup_batch = 1;
  // Only the PDAs of this shard are counted and handled; without one, every PDA.
  std::optional<Shard> shard;
  // A dry run reads and looks up as usual but sends no runner request and writes no record: a
  // due PDA is only logged ("Would sweep <PDA>").
  bool dry_run = false;
  // Each cycle first reads every record posted within the window (get_recent_post_records). A
  // listed PDA found there is handled from that record, without a lookup; the others are looked
  // up as the lookup batch says. Should the read fail, every PDA is looked up that cycle.
  bool recent_records = false;
  // Where every post is kept with its key before its runner request goes out, and until its
  // record lands, so that a restart keeps it; none keeps them in memory only.
  journal::JournalWriter* journal = nullptr;
  // The posts a journal kept through a restart whose record is still to be written: answered
  // ones, and keys of posts that got no answer.
  std::vector<PendingPost> remembered;
  // Once it is requested, no new PDA is taken and no new cycle started.
  const StopState* stop = nullptr;
  CycleObserver* observer = nullptr;
};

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
  using Lookup = Result<std::optional<pocketbase::PostRecord>>;

  boost::asio::awaitable<void> work_through(const std::vector<std::string>& pdas,
                                            const pocketbase::PostRecords* recent);
  // The records posted within the window, or none after a warning when they cannot be read.
  boost::asio::awaitable<std::optional<pocketbase::PostRecords>> read_recent();
  // Takes batches of PDAs from the list in order until none is left or a stop is requested.
  boost::asio::awaitable<void> work(InHand& in_hand, const pocketbase::PostRecords* recent);
  boost::asio::awaitable<void> handle(InHand::Batch& batch, const pocketbase::PostRecords* recent);
  boost::asio::awaitable<Result<pocketbase::PostRecords>> read_together(
      const std::vector<std::string>& pdas);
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
