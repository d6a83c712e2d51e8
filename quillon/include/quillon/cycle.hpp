#pragma once

// The sweep cycle: discover the deposit requests, post each due PDA to the sweep runner, and
// record the post so that a PDA is posted at most once in 4 hours.
//
// The cycle reaches its peers, the wall clock and the pause only through the small interfaces
// below, so tests drive it with fakes and a manual clock.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quillon/error.hpp"
#include "quillon/pocketbase/records.hpp"

namespace quillon {

// Pause after every cycle, whether it succeeded or not.
inline constexpr std::chrono::seconds kCyclePause{60};
// A PDA posted at most this many seconds ago is skipped; from 14400 s (4 hours) on it is due.
inline constexpr std::int64_t kRepostWindowSeconds = 14399;

// True when a PDA last posted at `last_posted_unix` must not be posted again at `now_unix`.
// A time in the future counts as recent. A difference too large for 64 bits can only mean a
// post in the distant past, so it counts as due instead of overflowing.
[[nodiscard]] bool posted_recently(std::int64_t now_unix, std::int64_t last_posted_unix);

// Finds the deposit requests on chain: their PDAs in the order the chain node returned them,
// or the error that made discovery fail.
class DepositSource {
 public:
  virtual ~DepositSource() = default;
  [[nodiscard]] virtual boost::asio::awaitable<Result<std::vector<std::string>>> discover() = 0;
};

// The per-PDA post records.
class PostStore {
 public:
  virtual ~PostStore() = default;
  [[nodiscard]] virtual boost::asio::awaitable<Result<std::optional<pocketbase::PostRecord>>>
  get_existing_post_record(const std::string& pda) = 0;
  [[nodiscard]] virtual boost::asio::awaitable<Result<void>> upsert_post_record(
      const std::string& pda, const std::optional<std::string>& record_id,
      std::int64_t posted_unix) = 0;
};

enum class RunnerOutcome {
  kAnswered,  // an HTTP response of any status arrived: the post counts as made
  kNotSent,   // no response: nothing may be recorded, the PDA is posted again next cycle
};

// Asks the sweep runner to sweep one PDA. Logs its own lines.
class SweepRunner {
 public:
  virtual ~SweepRunner() = default;
  [[nodiscard]] virtual boost::asio::awaitable<RunnerOutcome> request_sweep(
      const std::string& pda) = 0;
};

class Clock {
 public:
  virtual ~Clock() = default;
  // Whole seconds since the Unix epoch by the wall clock; a reading before the epoch gives 0.
  [[nodiscard]] virtual std::int64_t now_unix() const = 0;
  virtual boost::asio::awaitable<void> pause(std::chrono::milliseconds duration) = 0;
};

class SweepCycle {
 public:
  // All four must outlive the cycle.
  SweepCycle(DepositSource& deposits, PostStore& posts, SweepRunner& runner, Clock& clock,
             std::chrono::milliseconds pause = kCyclePause);

  // One cycle without the pause. Never fails: every failure is logged and skipped.
  boost::asio::awaitable<void> run_once();
  // Cycles and pauses until the process is stopped from outside.
  boost::asio::awaitable<void> run_forever();

 private:
  boost::asio::awaitable<void> handle(const std::string& pda);

  DepositSource& deposits_;
  PostStore& posts_;
  SweepRunner& runner_;
  Clock& clock_;
  std::chrono::milliseconds pause_;
};

}  // namespace quillon
