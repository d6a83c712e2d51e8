#pragma once

// The chaos run's own record, kept from every thread that sees something: the faults (each also
// a line of the fault log file, with its time and, for the runner's, the PDA it met), the runner
// requests from their arrival at the proxy to their answer, and the record writes PocketBase
// took.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "evidence.hpp"
#include "fault_proxy.hpp"

namespace quillon::chaos {

class RunLog {
 public:
  // Starts the run's clock; the fault log is written to `fault_log`.
  explicit RunLog(const std::filesystem::path& fault_log);

  // Time since the run started: now, or at `at`.
  [[nodiscard]] Millis now() const;
  [[nodiscard]] Millis since_start(std::chrono::steady_clock::time_point at) const;

  // A fault begins now: a line of the fault log (with `detail` after the kind) and a window
  // that end() closes. Returns the window's number.
  std::size_t begin(const std::string& kind, const std::string& detail = {});
  void end(std::size_t window);
  // A line of the fault log that is no fault (a request opened or closed, a phase of the run).
  void note(const std::string& text);

  // What the proxies see.
  void runner_arrived(int connection, const std::string& pda);
  void runner_done(int connection, const std::string& pda, const test_support::Passage& passage);
  // A record write arrived at PocketBase's proxy, or PocketBase took one.
  void write_arrived(const std::string& pda);
  void landed(const std::string& pda);
  // A request met a fault of `kind`; the runner's are logged with their PDA.
  void hit(const std::string& kind, const std::string& pda = {});

  // The PDAs whose runner request has arrived and not yet been answered.
  [[nodiscard]] std::vector<std::string> in_flight() const;
  // Whether an answer of the runner about `pda` has been written to the daemon.
  [[nodiscard]] bool answered(const std::string& pda) const;

  // Fills the evidence this log holds: faults, hits, runner exchanges and record writes.
  void fill(Evidence& evidence) const;

 private:
  void write_line(Millis at, const std::string& text);

  const std::chrono::steady_clock::time_point started_;
  mutable std::mutex mutex_;
  std::ofstream file_;
  std::vector<FaultWindow> faults_;
  std::map<std::string, int> hits_;
  std::map<int, std::string> in_flight_;  // by the proxy's connection number
  std::vector<RunnerExchange> exchanges_;
  std::set<std::string> answered_;
  std::vector<RecordWrite> writes_;
  std::vector<RecordWrite> landed_;
};

}  // namespace quillon::chaos
