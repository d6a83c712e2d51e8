#include "quillon/cycle/cycle.hpp"

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <unordered_set>
#include <utility>

#include "quillon/cycle/idempotency_key.hpp"
#include "quillon/cycle/pda_report.hpp"
#include "quillon/cycle/repost_window.hpp"
#include "quillon/journal/journal_writer.hpp"
#include "quillon/logging/logging.hpp"

namespace quillon {

SweepCycle::SweepCycle(DepositSource& deposits, PostStore& posts, SweepRunner& runner, Clock& clock,
                       CycleSettings settings)
    : deposits_(deposits),
      posts_(posts),
      runner_(runner),
      clock_(clock),
      pause_(settings.pause),
      concurrency_(static_cast<std::size_t>(std::max(settings.concurrency, 1))),
      lookup_batch_(static_cast<std::size_t>(std::max(settings.lookup_batch, 1))),
      shard_(settings.shard),
      dry_run_(settings.dry_run),
      recent_records_(settings.recent_records),
      journal_(settings.journal),
      stop_(settings.stop),
      observer_(settings.observer != nullptr ? *settings.observer : unobserved_) {
  for (PendingPost& post : settings.remembered)
    pending_.remember(std::move(post));
}

boost::asio::awaitable<void> SweepCycle::run_until_stopped() {
  while (!stopping()) {
    co_await run_once();
    if (stopping()) break;
    co_await clock_.pause(pause_);
  }
}

boost::asio::awaitable<void> SweepCycle::run_once() {
  const auto started = std::chrono::steady_clock::now();
  co_await forget_expired();
  if (pending_.answered() > 0) observer_.pending_records(pending_.answered());
  observer_.exchange_started();
  auto pdas = co_await deposits_.discover();
  if (!pdas) {
    observer_.discovery_failed();
    logger().warn("Failed to fetch deposit requests: {}", pdas.error().message);
    co_await record_unlisted({});
  } else {
    if (shard_) std::erase_if(*pdas, [&](const std::string& pda) { return !shard_->holds(pda); });
    observer_.discovered(pdas->size());
    logger().info("Deposits to sweep: {}", pdas->size());
    std::optional<PostRecords> recent;
    if (recent_records_ && !pdas->empty()) recent = co_await read_recent();
    co_await work_through(*pdas, recent ? &*recent : nullptr);
    co_await record_unlisted(*pdas);
  }
  observer_.cycle_finished(std::chrono::steady_clock::now() - started);
}

boost::asio::awaitable<std::optional<PostRecords>> SweepCycle::read_recent() {
  // From the first second the window no longer covers: each record found is judged by the 4-hour
  // rule when its PDA is handled, as a looked-up one is.
  const std::int64_t since = clock_.now_unix() - kRepostWindowSeconds - 1;
  PdaReport report(observer_, /*hold=*/false);  // no PDA is in hand yet
  auto recent = co_await report.exchange(posts_.get_recent_post_records(since, report.warnings()));
  if (!recent) {
    report.recent_read_failed(since, recent.error());
    co_return std::nullopt;
  }
  report.looked_up();
  co_return std::move(*recent);
}

boost::asio::awaitable<void> SweepCycle::work_through(const std::vector<std::string>& pdas,
                                                      const PostRecords* recent) {
  InHand in_hand(pdas);
  const auto executor = co_await boost::asio::this_coro::executor;
  using Worker =
      decltype(boost::asio::co_spawn(executor, work(in_hand, recent), boost::asio::deferred));
  std::vector<Worker> workers;
  const std::size_t batches = (pdas.size() + lookup_batch_ - 1) / lookup_batch_;
  const std::size_t count = std::clamp<std::size_t>(batches, 1, concurrency_);
  for (std::size_t i = 0; i < count; ++i)
    workers.push_back(
        boost::asio::co_spawn(executor, work(in_hand, recent), boost::asio::deferred));
  auto [order, failures] =
      co_await boost::asio::experimental::make_parallel_group(std::move(workers))
          .async_wait(boost::asio::experimental::wait_for_all(), boost::asio::use_awaitable);
  for (const std::exception_ptr& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
}

boost::asio::awaitable<void> SweepCycle::work(InHand& in_hand, const PostRecords* recent) {
  while (!in_hand.all_taken() && !stopping()) {
    InHand::Batch batch(in_hand, lookup_batch_);
    co_await handle(batch, recent);
  }
}

namespace {

Lookup record_in(const Result<PostRecords>& records, const std::string& pda) {
  if (!records) return std::unexpected(records.error());
  const auto found = records->find(pda);
  if (found == records->end()) return std::nullopt;
  return found->second;
}

// Whether a failed write to a record by its id leaves the id of no use.
bool spoils_record_id(ErrorCode code) {
  return code == ErrorCode::kNotFound || code == ErrorCode::kRejected ||
         code == ErrorCode::kConflict;
}

// The record of `turn` among the recent ones, which takes the place of a read; only a PDA's
// first listing in its batch can have one, as a later one must see the first one's write.
const PostRecord* recent_record(const PostRecords* recent, const InHand::Batch::Turn& turn) {
  if (recent == nullptr || !turn.first) return nullptr;
  const auto found = recent->find(*turn.pda);
  return found == recent->end() ? nullptr : &found->second;
}

}  // namespace

// The first turn is taken with the batch; a stop ends the batch before any later one.
boost::asio::awaitable<void> SweepCycle::handle(InHand::Batch& batch, const PostRecords* recent) {
  const std::vector<InHand::Batch::Turn>& turns = batch.turns();
  // Each turn's record among the recent ones, found once: none when they were not read.
  std::vector<const PostRecord*> in_recent;
  if (recent != nullptr) {
    in_recent.reserve(turns.size());
    for (const InHand::Batch::Turn& turn : turns)
      in_recent.push_back(recent_record(recent, turn));
  }
  const auto recent_of = [&](std::size_t i) { return in_recent.empty() ? nullptr : in_recent[i]; };
  std::optional<Result<PostRecords>> records;
  if (lookup_batch_ > 1) {
    // Read together: each PDA this batch took first and did not find among the recent records.
    // A PDA whose post is remembered is not looked up: its record is written again instead.
    std::vector<std::string> to_read;
    for (std::size_t i = 0; i < turns.size(); ++i) {
      if (turns[i].first && recent_of(i) == nullptr &&
          pending_.find_answered(*turns[i].pda) == nullptr)
        to_read.push_back(*turns[i].pda);
    }
    if (!to_read.empty()) records = co_await read_together(to_read);
  }
  for (std::size_t i = 0; i < turns.size(); ++i) {
    const InHand::Batch::Turn& turn = turns[i];
    if (i > 0 && stopping()) co_return;
    std::optional<Lookup> known;
    if (const PostRecord* found = recent_of(i)) {
      known = Lookup(*found);
    } else if (records && turn.first) {
      known = record_in(*records, *turn.pda);
    }
    co_await handle(*turn.pda, std::move(known));
  }
  while (!stopping()) {
    const std::string* pda = batch.listed_again();
    if (pda == nullptr) break;
    co_await handle(*pda, std::nullopt);
  }
}

boost::asio::awaitable<Result<PostRecords>> SweepCycle::read_together(
    const std::vector<std::string>& pdas) {
  PdaReport report(observer_, /*hold=*/concurrency_ > 1);  // a warning met on the way is a block
  co_return co_await report.exchange(posts_.get_existing_post_records(pdas, report.warnings()));
}

boost::asio::awaitable<void> SweepCycle::handle(const std::string& pda,
                                                std::optional<Lookup> known) {
  PdaReport report(observer_, /*hold=*/concurrency_ > 1);
  report.finished(pda, co_await decide(pda, std::move(known), report));
}

boost::asio::awaitable<PdaOutcome> SweepCycle::decide(const std::string& pda,
                                                      std::optional<Lookup> known,
                                                      PdaReport& report) {
  using Kind = PdaOutcome::Kind;
  if (const PendingPost* post = pending_.find_answered(pda);
      post != nullptr && posted_recently(clock_.now_unix(), post->posted_unix)) {
    co_await record_again(*post, report);
    co_return PdaOutcome{.kind = Kind::kSkippedRemembered};
  }
  if (!known) {
    known = co_await report.exchange(posts_.get_existing_post_record(pda, report.warnings()));
  }
  if (!*known)
    co_return PdaOutcome{.kind = Kind::kLookupFailed, .error = std::move(known->error())};
  report.looked_up();
  const std::optional<PostRecord>& record = **known;
  if (record && record->last_posted_unix &&
      posted_recently(clock_.now_unix(), *record->last_posted_unix)) {
    co_await forget_key(pda);
    if (dated_ahead(clock_.now_unix(), *record->last_posted_unix)) {
      co_return PdaOutcome{.kind = Kind::kSkippedAhead,
                           .last_posted_unix = *record->last_posted_unix,
                           .now_unix = clock_.now_unix()};
    }
    co_return PdaOutcome{.kind = Kind::kSkippedRecent};
  }
  if (dry_run_) co_return PdaOutcome{.kind = Kind::kWouldSweep};

  report.sweeping(pda);
  std::string key = co_await key_for(pda, report);
  RunnerOutcome answer = co_await report.exchange(runner_.request_sweep(pda, key));
  if (!answer) {
    // The key stays: the next post of the PDA is this one's repeat.
    co_return PdaOutcome{.kind = Kind::kNotSent, .error = Error{std::move(answer.error()), {}}};
  }
  report.answered(*answer);
  PendingPost post{.pda = pda, .posted_unix = clock_.now_unix(), .key = std::move(key)};
  if (record) post.record_id = record->id;
  const bool recorded = co_await write_record(std::move(post), report);
  co_return PdaOutcome{.kind = recorded ? Kind::kRecorded : Kind::kRemembered};
}

boost::asio::awaitable<std::string> SweepCycle::key_for(const std::string& pda, PdaReport& report) {
  if (const PendingPost* unanswered = pending_.find(pda);
      unanswered != nullptr && !unanswered->answered &&
      posted_recently(clock_.now_unix(), unanswered->posted_unix)) {
    co_return unanswered->key;  // already in the journal
  }
  PendingPost post{.pda = pda,
                   .posted_unix = clock_.now_unix(),
                   .key = new_idempotency_key(),
                   .answered = false};
  if (journal_ != nullptr) {
    // Should the journal fail, the post goes out all the same: its key is still kept in memory.
    if (auto kept = co_await journal_->write({.entry = post}); !kept)
      report.journal_failed(pda, kept.error());
  }
  std::string key = post.key;
  pending_.remember(std::move(post));
  co_return key;
}

boost::asio::awaitable<void> SweepCycle::forget_key(const std::string& pda) {
  const PendingPost* unanswered = pending_.find(pda);
  if (unanswered == nullptr || unanswered->answered) co_return;
  pending_.forget(pda);
  if (journal_ != nullptr) co_await journal_->drop(pda);
}

boost::asio::awaitable<bool> SweepCycle::write_record(PendingPost post, PdaReport& report) {
  if (journal_ != nullptr) {
    if (auto kept = co_await journal_->write({.entry = post}); !kept)
      report.journal_failed(post.pda, kept.error());
  }
  const auto written = co_await report.exchange(
      posts_.upsert_post_record(post.pda, post.record_id, post.posted_unix, report.warnings()));
  report.written(post.pda, written);
  if (!written) {
    // Posted all the same: until its record lands the PDA must not be posted again.
    pending_.remember(std::move(post));
    report.pending(pending_.answered());
    co_return false;
  }
  pending_.forget(post.pda);  // its key
  if (journal_ != nullptr) co_await journal_->drop(post.pda);
  co_return true;
}

boost::asio::awaitable<void> SweepCycle::record_again(PendingPost post, PdaReport& report) {
  const auto written = co_await report.exchange(
      posts_.rewrite_post_record(post.pda, post.record_id, post.posted_unix, report.warnings()));
  report.written(post.pda, written);
  if (!written) {
    // The next write creates the record, or finds the one there by then, only when this one
    // speaks against the id: the record is gone, or the write to it is refused and would be
    // refused again. No answer, a server error or a refused token say nothing against it, and
    // looking the PDA up again each cycle of an outage would only add load.
    if (post.record_id && spoils_record_id(written.error().code)) {
      post.record_id.reset();
      pending_.remember(std::move(post));
    }
    co_return;
  }
  pending_.forget(post.pda);
  report.pending(pending_.answered());
  if (journal_ != nullptr) co_await journal_->drop(post.pda);
}

boost::asio::awaitable<void> SweepCycle::record_unlisted(const std::vector<std::string>& listed) {
  if (pending_.answered() == 0 || stopping()) co_return;
  const std::unordered_set<std::string> named(listed.begin(), listed.end());
  for (PendingPost& post : pending_.all_answered()) {
    if (stopping()) co_return;
    if (named.contains(post.pda)) continue;
    PdaReport report(observer_, /*hold=*/false);
    co_await record_again(std::move(post), report);
  }
}

boost::asio::awaitable<void> SweepCycle::forget_expired() {
  if (pending_.empty()) co_return;
  const std::vector<PendingPost> expired = pending_.expire(clock_.now_unix(), observer_);
  if (std::ranges::any_of(expired, &PendingPost::answered))
    observer_.pending_records(pending_.answered());
  if (journal_ == nullptr) co_return;
  for (const PendingPost& post : expired)
    co_await journal_->drop(post.pda);
}

}  // namespace quillon
