#pragma once

// What the cycle tells of one PDA: every line it writes about the PDA and every observer call,
// derived from the outcome of each step as that step ends, and from the outcome of the whole
// handling (pda_outcome.hpp) once it is over. The lines go to the PDA's own log (pda_log.hpp).
// A read that serves several PDAs (the recent records, a batch) has a report of its own.
//
// The calls are made as the steps go, not all at the end: exchange_started() right before an
// exchange (see exchange()) and a step's result when it ends, so that a gauge of exchanges in
// flight is right while one waits, and with one PDA in hand each line is written as it comes
// ("To sweep" before the runner is asked, "Status" once it answered).

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <string>

#include "quillon/cycle/cycle_observer.hpp"
#include "quillon/cycle/pda_log.hpp"
#include "quillon/cycle/pda_outcome.hpp"
#include "quillon/cycle/sweep_runner.hpp"
#include "quillon/error.hpp"
#include "quillon/logging/warning_sink.hpp"

namespace quillon {

class PdaReport {
 public:
  // `observer` must outlive the report. `hold` keeps the lines as one block (see PdaLog).
  PdaReport(CycleObserver& observer, bool hold) : observer_(observer), log_(hold) {}

  // Where the peers write the warnings they meet for this PDA.
  [[nodiscard]] WarningSink& warnings() { return log_; }

  // Reports that the exchange `step` starts, and hands it back to be awaited at once:
  // `co_await report.exchange(store.read(...))`. Not a coroutine itself, so the call comes
  // right before the exchange and costs no frame.
  template <typename T>
  [[nodiscard]] boost::asio::awaitable<T> exchange(boost::asio::awaitable<T> step) {
    observer_.exchange_started();
    return step;
  }

  // The steps, each reported as it ends.
  void looked_up() { observer_.looked_up(); }
  void recent_read_failed(std::int64_t since_unix, const Error& error);
  void sweeping(const std::string& pda);
  void answered(const RunnerAnswer& answer);
  void journal_failed(const std::string& pda, const Error& error);
  void written(const std::string& pda, const Result<void>& written);
  void pending(std::size_t posts) { observer_.pending_records(posts); }

  // The end of the PDA's handling.
  void finished(const std::string& pda, const PdaOutcome& outcome);

 private:
  CycleObserver& observer_;
  PdaLog log_;
};

}  // namespace quillon
