#pragma once

// Stand-ins for the sweep cycle's peers, clock and observer: they record what the cycle asked
// of them and answer what a test sets.

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "quillon/cycle/cycle.hpp"
#include "quillon/service/stop.hpp"

namespace quillon::cycle_fakes {

inline constexpr std::int64_t kNow = 1'800'000'000;

inline Result<std::optional<PostRecord>> record(std::string id, std::optional<std::int64_t> last) {
  return std::optional<PostRecord>(PostRecord{std::move(id), last});
}

struct Write {
  std::string pda;
  std::optional<std::string> record_id;
  std::int64_t posted_unix;
  friend bool operator==(const Write&, const Write&) = default;
};

inline void PrintTo(const Write& write, std::ostream* os) {
  *os << "{" << write.pda << ", " << write.record_id.value_or("<none>") << ", " << write.posted_unix
      << "}";
}

class FakeDeposits final : public DepositSource {
 public:
  Result<std::vector<std::string>> result;
  int calls = 0;

  boost::asio::awaitable<Result<std::vector<std::string>>> discover() override {
    ++calls;
    co_return result;
  }
};

class FakePosts final : public PostStore {
 public:
  std::map<std::string, Result<std::optional<PostRecord>>> records;  // absent: no record
  std::set<std::string> failing_writes;
  // What each of those writes fails with.
  ErrorCode write_failure = ErrorCode::kUnavailable;
  std::vector<std::string> lookups;
  std::vector<Write> writes;
  // Called as each write arrives.
  std::function<void()> on_write;

  boost::asio::awaitable<Result<std::optional<PostRecord>>> get_existing_post_record(
      const std::string& pda, WarningSink&) override {
    lookups.push_back(pda);
    auto found = records.find(pda);
    if (found == records.end()) co_return std::optional<PostRecord>();
    co_return found->second;
  }

  boost::asio::awaitable<Result<void>> upsert_post_record(
      const std::string& pda, const std::optional<std::string>& record_id, std::int64_t posted_unix,
      WarningSink&) override {
    writes.push_back({pda, record_id, posted_unix});
    if (on_write) on_write();
    if (failing_writes.contains(pda))
      co_return fail(write_failure, "PocketBase upsert failed for pda=" + pda);
    co_return Result<void>();
  }
};

class FakeRunner final : public SweepRunner {
 public:
  std::set<std::string> unreachable;
  std::map<std::string, int> statuses;        // absent: 200
  std::map<std::string, std::string> bodies;  // absent: "swept <PDA>"
  std::vector<std::string> posted;
  // The key of each post, as `posted` lists them.
  std::vector<std::string> keys;
  // A stop that arrives while the runner holds its answer for `stop_at`.
  StopState* stop = nullptr;
  std::string stop_at;
  // Called as each post arrives.
  std::function<void()> on_post;

  boost::asio::awaitable<RunnerOutcome> request_sweep(const std::string& pda,
                                                      const std::string& key) override {
    posted.push_back(pda);
    keys.push_back(key);
    if (on_post) on_post();
    if (stop != nullptr && pda == stop_at) stop->request();
    if (unreachable.contains(pda)) co_return std::unexpected("Couldn't connect to server");
    co_return RunnerAnswer{.status = statuses.contains(pda) ? statuses.at(pda) : 200,
                           .body = bodies.contains(pda) ? bodies.at(pda) : "swept " + pda};
  }
};

class ManualClock final : public Clock {
 public:
  std::int64_t now = kNow;
  std::vector<std::chrono::milliseconds> pauses;
  // A stop that arrives during the pause with this number.
  StopState* stop = nullptr;
  std::size_t stop_in_pause = 0;

  std::int64_t now_unix() const override { return now; }
  boost::asio::awaitable<void> pause(std::chrono::milliseconds duration) override {
    pauses.push_back(duration);
    if (stop != nullptr && pauses.size() == stop_in_pause) stop->request();
    co_return;
  }
};

class RecordingObserver final : public CycleObserver {
 public:
  std::vector<std::string> events;

  void exchange_started() override { events.push_back("exchange"); }
  void discovered(std::size_t pdas) override {
    events.push_back("discovered " + std::to_string(pdas));
  }
  void discovery_failed() override { events.push_back("discovery failed"); }
  void looked_up() override { events.push_back("looked up"); }
  void skipped() override { events.push_back("skipped"); }
  void record_ahead_of_clock() override { events.push_back("ahead of clock"); }
  void would_sweep() override { events.push_back("would sweep"); }
  void answered(int status) override { events.push_back("answered " + std::to_string(status)); }
  void not_sent() override { events.push_back("not sent"); }
  void recorded() override { events.push_back("recorded"); }
  void store_failed(StoreOperation operation) override {
    events.push_back(operation == StoreOperation::kRead ? "read failed" : "write failed");
  }
  void cycle_finished(std::chrono::steady_clock::duration) override { events.push_back("cycle"); }
};

}  // namespace quillon::cycle_fakes
