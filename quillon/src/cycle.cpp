#include "quillon/cycle.hpp"

#include <fmt/format.h>
#include <spdlog/logger.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <map>
#include <unordered_set>
#include <utility>

#include "http/status.hpp"
#include "quillon/causes.hpp"
#include "quillon/journal/journal_writer.hpp"
#include "quillon/logging.hpp"

namespace quillon {

bool posted_recently(std::int64_t now_unix, std::int64_t last_posted_unix) {
  std::int64_t elapsed = 0;
  if (__builtin_sub_overflow(now_unix, last_posted_unix, &elapsed)) return false;
  return elapsed <= kRepostWindowSeconds;
}

// The lines of one PDA ("To sweep", "Status", "Body", or its warnings). With one PDA in hand
// they are written as they come. With several they are held and written together once the PDA
// is done, so that each PDA's lines stay one block, in order.
class SweepCycle::PdaLog final : public WarningSink {
 public:
  explicit PdaLog(bool hold) : hold_(hold) {}
  ~PdaLog() {
    for (const Line& line : lines_)
      line.log->log(line.level, "{}", line.text);
  }
  PdaLog(const PdaLog&) = delete;
  PdaLog& operator=(const PdaLog&) = delete;

  template <typename... Args>
  void info(fmt::format_string<Args...> format, Args&&... args) {
    write(logger(), spdlog::level::info, format, std::forward<Args>(args)...);
  }
  template <typename... Args>
  void warn(fmt::format_string<Args...> format, Args&&... args) {
    write(logger(), spdlog::level::warn, format, std::forward<Args>(args)...);
  }
  void warn(std::string text) override { warn("{}", text); }
  // A warning for `error`, followed by its causes (see causes.hpp).
  void warn_with_causes(std::string_view what, const Error& error) {
    warn("{}: {}", what, error.message);
    if (auto line = cause_line(error))
      write(logger(kCauseTarget), spdlog::level::debug, "{}", *line);
  }

 private:
  struct Line {
    spdlog::logger* log;
    spdlog::level::level_enum level;
    std::string text;
  };

  template <typename... Args>
  void write(spdlog::logger& log, spdlog::level::level_enum level,
             fmt::format_string<Args...> format, Args&&... args) {
    if (!log.should_log(level)) return;
    if (!hold_) {
      log.log(level, format, std::forward<Args>(args)...);
      return;
    }
    lines_.push_back({&log, level, fmt::format(format, std::forward<Args>(args)...)});
  }

  bool hold_;
  std::vector<Line> lines_;
};

// What the workers of one cycle share. It lives in the cycle's frame, and the workers run on
// the cycle's executor, which serialises them: it needs no lock.
struct SweepCycle::Round {
  // A PDA in hand: the batch that holds it, and how many more times the list named it while
  // another batch held it. The holder handles it that many times more once its own turns are
  // done, so that it is never in hand twice and a later listing finds the record an earlier one
  // wrote.
  struct Holding {
    const Batch* holder;
    int again = 0;
  };

  const std::vector<std::string>& pdas;
  // The records posted within the window, when the cycle read them.
  const pocketbase::PostRecords* recent = nullptr;
  std::size_t next = 0;
  std::map<std::string, Holding> in_hand;
};

// The PDAs one worker takes from the list at once, in list order, and holds while it handles
// them, even when their handling throws.
class SweepCycle::Batch {
 public:
  struct Turn {
    const std::string* pda;
    // Read with the batch; otherwise alone when its turn comes, because the list named it
    // earlier in this batch and that turn's write must be seen.
    bool read_with_batch;
    // Its record among the recent ones, which takes the place of the batch's read.
    const pocketbase::PostRecord* recent = nullptr;
  };

  Batch(Round& round, std::size_t size) : in_hand_(round.in_hand) {
    for (std::size_t taken = 0; taken < size && round.next < round.pdas.size(); ++taken) {
      const std::string& pda = round.pdas[round.next++];
      const auto [entry, first] = in_hand_.try_emplace(pda, Round::Holding{.holder = this});
      if (first) {
        held_.push_back(entry);
        const pocketbase::PostRecord* recent = recent_record(round, pda);
        turns_.push_back({&pda, true, recent});
        if (recent == nullptr) to_read_.push_back(pda);
      } else if (entry->second.holder == this) {
        turns_.push_back({&pda, false});
      } else {
        ++entry->second.again;  // for its holder to handle once done
      }
    }
  }
  ~Batch() {
    for (const auto entry : held_)
      in_hand_.erase(entry);
  }
  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;

  [[nodiscard]] const std::vector<Turn>& turns() const { return turns_; }
  // The PDAs whose records are read together: each one this batch took first and did not find
  // among the recent records.
  [[nodiscard]] const std::vector<std::string>& to_read() const { return to_read_; }

  // A PDA the list named again meanwhile, counted as taken; none when no such listing is left.
  [[nodiscard]] const std::string* listed_again() {
    for (const auto entry : held_) {
      if (entry->second.again == 0) continue;
      --entry->second.again;
      return &entry->first;
    }
    return nullptr;
  }

 private:
  static const pocketbase::PostRecord* recent_record(const Round& round, const std::string& pda) {
    if (round.recent == nullptr) return nullptr;
    const auto found = round.recent->find(pda);
    return found == round.recent->end() ? nullptr : &found->second;
  }

  std::map<std::string, Round::Holding>& in_hand_;
  std::vector<std::map<std::string, Round::Holding>::iterator> held_;
  std::vector<Turn> turns_;
  std::vector<std::string> to_read_;
};

boost::asio::awaitable<Result<pocketbase::PostRecords>> PostStore::get_existing_post_records(
    std::span<const std::string> pdas, WarningSink& warnings) {
  pocketbase::PostRecords found;
  for (const std::string& pda : pdas) {
    auto record = co_await get_existing_post_record(pda, warnings);
    if (!record) co_return std::unexpected(std::move(record.error()));
    if (*record) found.emplace(pda, std::move(**record));
  }
  co_return found;
}

boost::asio::awaitable<Result<pocketbase::PostRecords>> PostStore::get_recent_post_records(
    std::int64_t, WarningSink&) {
  co_return pocketbase::PostRecords{};
}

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
  if (!pending_.empty()) observer_.pending_records(pending_.size());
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
    std::optional<pocketbase::PostRecords> recent;
    if (recent_records_ && !pdas->empty()) recent = co_await read_recent();
    co_await work_through(*pdas, recent ? &*recent : nullptr);
    co_await record_unlisted(*pdas);
  }
  observer_.cycle_finished(std::chrono::steady_clock::now() - started);
}

boost::asio::awaitable<std::optional<pocketbase::PostRecords>> SweepCycle::read_recent() {
  // From the first second the window no longer covers: each record found is judged by the 4-hour
  // rule when its PDA is handled, as a looked-up one is.
  const std::int64_t since = clock_.now_unix() - kRepostWindowSeconds - 1;
  PdaLog log(/*hold=*/false);  // no PDA is in hand yet
  observer_.exchange_started();
  auto recent = co_await posts_.get_recent_post_records(since, log);
  if (!recent) {
    observer_.store_failed(StoreOperation::kRead);
    log.warn_with_causes(
        "Failed to read PocketBase state for the records posted since " + std::to_string(since),
        recent.error());
    co_return std::nullopt;
  }
  observer_.looked_up();
  co_return std::move(*recent);
}

boost::asio::awaitable<void> SweepCycle::work_through(const std::vector<std::string>& pdas,
                                                      const pocketbase::PostRecords* recent) {
  Round round{.pdas = pdas, .recent = recent};
  const auto executor = co_await boost::asio::this_coro::executor;
  using Worker = decltype(boost::asio::co_spawn(executor, work(round), boost::asio::deferred));
  std::vector<Worker> workers;
  const std::size_t batches = (pdas.size() + lookup_batch_ - 1) / lookup_batch_;
  const std::size_t count = std::clamp<std::size_t>(batches, 1, concurrency_);
  for (std::size_t i = 0; i < count; ++i)
    workers.push_back(boost::asio::co_spawn(executor, work(round), boost::asio::deferred));
  auto [order, failures] =
      co_await boost::asio::experimental::make_parallel_group(std::move(workers))
          .async_wait(boost::asio::experimental::wait_for_all(), boost::asio::use_awaitable);
  for (const std::exception_ptr& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
}

boost::asio::awaitable<void> SweepCycle::work(Round& round) {
  while (round.next < round.pdas.size() && !stopping()) {
    Batch batch(round, lookup_batch_);
    co_await handle(batch);
  }
}

namespace {

Result<std::optional<pocketbase::PostRecord>> record_in(
    const Result<pocketbase::PostRecords>& records, const std::string& pda) {
  if (!records) return std::unexpected(records.error());
  const auto found = records->find(pda);
  if (found == records->end()) return std::nullopt;
  return found->second;
}

}  // namespace

// The first turn is taken with the batch; a stop ends the batch before any later one.
boost::asio::awaitable<void> SweepCycle::handle(Batch& batch) {
  std::optional<Result<pocketbase::PostRecords>> records;
  if (lookup_batch_ > 1) {
    // A PDA whose post is remembered is not looked up: its record is written again instead.
    std::vector<std::string> to_read = batch.to_read();
    std::erase_if(to_read, [&](const std::string& pda) { return pending_.find(pda) != nullptr; });
    if (!to_read.empty()) records = co_await read_together(to_read);
  }
  bool first = true;
  for (const Batch::Turn& turn : batch.turns()) {
    if (!std::exchange(first, false) && stopping()) co_return;
    std::optional<Lookup> known;
    if (turn.recent != nullptr) {
      known = Lookup(*turn.recent);
    } else if (records && turn.read_with_batch) {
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

boost::asio::awaitable<Result<pocketbase::PostRecords>> SweepCycle::read_together(
    const std::vector<std::string>& pdas) {
  PdaLog log(/*hold=*/concurrency_ > 1);  // a warning met on the way is a block of its own
  observer_.exchange_started();
  co_return co_await posts_.get_existing_post_records(pdas, log);
}

boost::asio::awaitable<void> SweepCycle::handle(const std::string& pda,
                                                std::optional<Lookup> known) {
  PdaLog log(/*hold=*/concurrency_ > 1);
  if (const PendingPost* post = pending_.find(pda);
      post != nullptr && posted_recently(clock_.now_unix(), post->posted_unix)) {
    co_await record_again(*post, log);
    observer_.skipped();
    log.info("Skipping {} because it was posted within 4 hours", pda);
    co_return;
  }
  if (!known) {
    observer_.exchange_started();
    known = co_await posts_.get_existing_post_record(pda, log);
  }
  const Lookup& record = *known;
  if (!record) {
    observer_.store_failed(StoreOperation::kRead);
    log.warn_with_causes("Failed to read PocketBase state for " + pda, record.error());
    co_return;
  }
  observer_.looked_up();
  if (*record && (*record)->last_posted_unix &&
      posted_recently(clock_.now_unix(), *(*record)->last_posted_unix)) {
    observer_.skipped();
    log.info("Skipping {} because it was posted within 4 hours", pda);
    co_return;
  }

  if (dry_run_) {
    observer_.would_sweep();
    log.info("Would sweep {}", pda);
    co_return;
  }
  log.info("To sweep: {}", pda);
  observer_.exchange_started();
  const RunnerOutcome outcome = co_await runner_.request_sweep(pda);
  if (!outcome) {
    observer_.not_sent();
    log.warn("Failed to POST sweep request: {}", outcome.error());
    co_return;
  }
  observer_.answered(outcome->status);
  log.info("Status: {}", http::status_text(outcome->status));
  log.info("Body: {}", outcome->body);

  PendingPost post{.pda = pda, .posted_unix = clock_.now_unix()};
  if (*record) post.record_id = (*record)->id;
  co_await write_record(pda, std::move(post), log);
}

boost::asio::awaitable<void> SweepCycle::write_record(const std::string& pda, PendingPost post,
                                                      PdaLog& log) {
  co_await keep_in_journal(post, log);
  observer_.exchange_started();
  auto written = co_await posts_.upsert_post_record(pda, post.record_id, post.posted_unix, log);
  if (!written) {
    observer_.store_failed(StoreOperation::kWrite);
    log.warn_with_causes("Failed to write PocketBase state for " + pda, written.error());
    // Posted all the same: until its record lands the PDA must not be posted again.
    pending_.remember(std::move(post));
    observer_.pending_records(pending_.size());
    co_return;
  }
  observer_.recorded();
  if (journal_ != nullptr) co_await journal_->drop(pda);
}

boost::asio::awaitable<void> SweepCycle::record_again(PendingPost post, PdaLog& log) {
  observer_.exchange_started();
  auto written =
      co_await posts_.rewrite_post_record(post.pda, post.record_id, post.posted_unix, log);
  if (!written) {
    observer_.store_failed(StoreOperation::kWrite);
    log.warn_with_causes("Failed to write PocketBase state for " + post.pda, written.error());
    // The record may be gone, or the id never was one: the next write creates the record, or
    // finds the one there by then.
    if (post.record_id) {
      post.record_id.reset();
      pending_.remember(std::move(post));
    }
    co_return;
  }
  observer_.recorded();
  pending_.forget(post.pda);
  observer_.pending_records(pending_.size());
  if (journal_ != nullptr) co_await journal_->drop(post.pda);
}

boost::asio::awaitable<void> SweepCycle::record_unlisted(const std::vector<std::string>& listed) {
  if (pending_.empty() || stopping()) co_return;
  const std::unordered_set<std::string> named(listed.begin(), listed.end());
  for (PendingPost& post : pending_.all()) {
    if (stopping()) co_return;
    if (named.contains(post.pda)) continue;
    PdaLog log(/*hold=*/false);
    co_await record_again(std::move(post), log);
  }
}

boost::asio::awaitable<void> SweepCycle::forget_expired() {
  if (pending_.empty()) co_return;
  std::vector<PendingPost> expired = pending_.take_expired(clock_.now_unix());
  if (expired.empty()) co_return;
  observer_.pending_records(pending_.size());
  for (const PendingPost& post : expired) {
    PdaLog log(/*hold=*/false);
    log.warn("Failed to record the post of {} within 4 hours; it is due again", post.pda);
    if (journal_ != nullptr) co_await journal_->drop(post.pda);
  }
}

boost::asio::awaitable<void> SweepCycle::keep_in_journal(const PendingPost& post, PdaLog& log) {
  if (journal_ == nullptr) co_return;
  auto written = co_await journal_->write({.entry = post});
  if (!written) {
    log.warn_with_causes("Failed to write the post journal for " + post.pda, written.error());
  }
}

}  // namespace quillon
