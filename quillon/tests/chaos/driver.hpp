#pragma once

// What the chaos run and the kill torture share: their options, the folder a run keeps its logs
// in, the daemon's command line, and gathering the evidence once the daemon has stopped.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>

#include "chaos_peers.hpp"
#include "daemon_supervisor.hpp"
#include "evidence.hpp"
#include "open_requests.hpp"
#include "run_log.hpp"

namespace quillon::chaos {

struct DriverOptions {
  std::string daemon;
  std::uint64_t seed = 1;
  double minutes = 2;
  // Kills for the torture; 0 runs the chaos run instead.
  int torture_kills = 0;
  // Leave out --state-dir even when the daemon takes it.
  bool state_dir_off = false;
  // Keep the run's folder after a passing run too.
  bool keep = false;
};

// The daemon's time limits in a run: short, so that stalls outlast them.
inline constexpr Millis kPocketbaseTimeout{2000};
inline constexpr Millis kRunnerTimeout{2000};

// Whether the daemon takes --state-dir: its --help names the option.
[[nodiscard]] bool takes_state_dir(const std::string& daemon);

// A run's folder under the temporary directory: its fault log, the daemons' output, and the
// journal's folder.
class RunFolder {
 public:
  explicit RunFolder(const std::string& name);
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  [[nodiscard]] std::filesystem::path fault_log() const { return path_ / "faults.log"; }
  [[nodiscard]] std::filesystem::path output() const { return path_ / "daemon.log"; }
  [[nodiscard]] std::filesystem::path state() const { return path_ / "state"; }
  void remove() const;

 private:
  std::filesystem::path path_;
};

// The fast-cycle daemon against `peers`, with concurrency, lookup batches, short time limits and,
// with `journal`, the run's state folder.
[[nodiscard]] DaemonLaunch launch_for(const ChaosPeers& peers, const std::string& daemon,
                                      const RunFolder& folder, bool journal);

// Everything the checker reads, once the daemon has stopped: the runner's receipts, PocketBase's
// records, the log's faults and exchanges, the daemon's processes and ends, and the listings.
[[nodiscard]] Evidence gather(const ChaosPeers& peers, const RunLog& log,
                              const DaemonSupervisor& daemon, const OpenRequests& requests,
                              bool journal, std::int64_t started_unix);

// Waits, ticking `tick` every 20 ms, until `done` or `timeout` or an interruption; whether done.
bool wait_until(const std::function<bool()>& done, Millis timeout,
                const std::atomic<bool>& interrupted, const std::function<void()>& tick = {});

[[nodiscard]] std::int64_t now_unix();

int run_chaos(const DriverOptions& options, const std::atomic<bool>& interrupted);
int run_torture(const DriverOptions& options, const std::atomic<bool>& interrupted);

}  // namespace quillon::chaos
