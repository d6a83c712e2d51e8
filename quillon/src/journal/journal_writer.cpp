#include "quillon/journal/journal_writer.hpp"

#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <utility>

namespace quillon::journal {

boost::asio::awaitable<void> JournalWriter::woken() {
  boost::system::error_code cancelled;  // the only way the timer ends
  co_await committed_->async_wait(
      boost::asio::redirect_error(boost::asio::use_awaitable, cancelled));
}

boost::asio::awaitable<Result<void>> JournalWriter::commit(std::vector<JournalChange> changes) {
  // The disk thread hands the outcome back without keeping the cycle's executor busy: what
  // keeps it running meanwhile is this coroutine's wait, so the thread holds nothing of it once
  // the outcome is posted.
  const auto back = boost::asio::prefer(co_await boost::asio::this_coro::executor,
                                        boost::asio::execution::outstanding_work.untracked);
  std::optional<Result<void>> outcome;
  boost::asio::post(disk_, [this, &outcome, back, changes = std::move(changes)] {
    boost::asio::post(back, [this, &outcome, result = journal_.apply(changes)]() mutable {
      outcome = std::move(result);
      committed_->cancel();
    });
  });
  while (!outcome)
    co_await woken();
  co_return std::move(*outcome);
}

boost::asio::awaitable<void> JournalWriter::drop(std::string pda) {
  JournalChange change{.entry = {.pda = std::move(pda)}, .keep = false};
  if (committing_) {
    queued_.push_back(std::move(change));
    co_return;
  }
  // A drop that fails leaves the post to be written again after a restart: nothing to report.
  (void)co_await write(std::move(change));
}

boost::asio::awaitable<Result<void>> JournalWriter::write(JournalChange change) {
  Waiter waiter;
  queued_.push_back(std::move(change));
  waiting_.push_back(&waiter);
  if (committing_) {
    // The commit in progress is someone else's: this change goes with the next one.
    while (!waiter.done)
      co_await woken();
    co_return std::move(waiter.result);
  }
  // The timer lives while a commit round does, so that it never outlives the executor of the
  // writes that made it.
  committing_ = true;
  committed_.emplace(co_await boost::asio::this_coro::executor,
                     boost::asio::steady_timer::time_point::max());
  while (!queued_.empty()) {
    std::vector<Waiter*> batch = std::exchange(waiting_, {});
    const Result<void> result = co_await commit(std::exchange(queued_, {}));
    ++commits_;
    for (Waiter* each : batch) {
      each->result = result;
      each->done = true;
    }
    committed_->cancel();
  }
  committing_ = false;
  committed_.reset();  // every change is done: nobody waits on it any more
  co_return std::move(waiter.result);
}

}  // namespace quillon::journal
