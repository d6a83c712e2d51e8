#include "quillon/cycle/pda_report.hpp"

#include "http/status.hpp"
#include "text/excerpt.hpp"

namespace quillon {

void PdaReport::recent_read_failed(std::int64_t since_unix, const Error& error) {
  observer_.store_failed(StoreOperation::kRead);
  log_.warn_with_causes(
      "Failed to read PocketBase state for the records posted since " + std::to_string(since_unix),
      error);
}

void PdaReport::sweeping(const std::string& pda) {
  log_.info("To sweep: {}", pda);
}

void PdaReport::answered(const RunnerAnswer& answer) {
  observer_.answered(answer.status);
  log_.info("Status: {}", http::status_text(answer.status));
  log_.info("Body: {}", text::excerpt(answer.body));
}

void PdaReport::journal_failed(const std::string& pda, const Error& error) {
  observer_.journal_write_failed();
  log_.warn_with_causes("Failed to write the post journal for " + pda, error);
}

void PdaReport::written(const std::string& pda, const Result<void>& written) {
  if (written) {
    observer_.recorded();
    return;
  }
  observer_.store_failed(StoreOperation::kWrite);
  log_.warn_with_causes("Failed to write PocketBase state for " + pda, written.error());
}

void PdaReport::finished(const std::string& pda, const PdaOutcome& outcome) {
  switch (outcome.kind) {
    case PdaOutcome::Kind::kSkippedAhead:
      // Not a failure: an operator may date a record ahead to hold its PDA back.
      observer_.record_ahead_of_clock();
      log_.warn("Record of {} has last_posted_unix {}, {} s ahead of this host's clock", pda,
                outcome.last_posted_unix, outcome.last_posted_unix - outcome.now_unix);
      [[fallthrough]];
    case PdaOutcome::Kind::kSkippedRemembered:
    case PdaOutcome::Kind::kSkippedRecent:
      observer_.skipped();
      log_.info("Skipping {} because it was posted within 4 hours", pda);
      return;
    case PdaOutcome::Kind::kLookupFailed:
      observer_.store_failed(StoreOperation::kRead);
      log_.warn_with_causes("Failed to read PocketBase state for " + pda, outcome.error);
      return;
    case PdaOutcome::Kind::kWouldSweep:
      observer_.would_sweep();
      log_.info("Would sweep {}", pda);
      return;
    case PdaOutcome::Kind::kNotSent:
      observer_.not_sent();
      log_.warn("Failed to POST sweep request: {}", outcome.error.message);
      return;
    case PdaOutcome::Kind::kRecorded:
    case PdaOutcome::Kind::kRemembered:
      return;  // reported as its record write ended
  }
}

}  // namespace quillon
