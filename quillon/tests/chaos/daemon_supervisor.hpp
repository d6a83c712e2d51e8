#pragma once

// Keeps the daemon running as a service manager would: starts it, restarts it whenever it ends
// (by itself or by the driver's signals), and on its own thread reads its output (to a file, and
// for the start of each cycle) and samples its resident memory and open descriptors.

#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "evidence.hpp"
#include "run_log.hpp"
#include "test_support/daemon_process.hpp"

namespace quillon::chaos {

struct DaemonLaunch {
  std::string binary;
  std::vector<std::string> args;
  test_support::Env env;
  std::filesystem::path work_dir;
  // Every daemon process's output, one after the other.
  std::filesystem::path output;
};

class DaemonSupervisor {
 public:
  // Starts the first daemon process.
  DaemonSupervisor(DaemonLaunch launch, const RunLog& clock);
  // Kills the daemon if it still runs.
  ~DaemonSupervisor();
  DaemonSupervisor(const DaemonSupervisor&) = delete;
  DaemonSupervisor& operator=(const DaemonSupervisor&) = delete;

  // SIGKILL now (from any thread); a new process starts `restart_after` later. False when no
  // process was running.
  bool kill(Millis restart_after);
  // SIGTERM now, SIGKILL when the process has not ended `grace` later; a new process starts
  // `restart_after` after its end.
  bool terminate(Millis grace, Millis restart_after);
  // Ends the daemon for good: SIGTERM, then SIGKILL after `grace`; waits for its end.
  void stop(Millis grace);

  // The current process's cycles that started at or after `since`; 0 when none runs.
  [[nodiscard]] std::size_t cycles_since(Millis since) const;
  // The driver's own signals and the ends it met, so far.
  [[nodiscard]] std::vector<DaemonEnd> ends() const;
  [[nodiscard]] std::vector<DaemonRun> runs() const;
  [[nodiscard]] bool running() const;

 private:
  void supervise(const std::stop_token& stop);
  // Starts a process unless one is due later or the supervisor is stopping.
  void launch_process();
  void read_output();
  void collect();
  void sample();

  const DaemonLaunch launch_;
  const RunLog& clock_;
  std::ofstream output_;
  // Made and dropped by the supervising thread; signalled by others, under the lock, only while
  // pid_ says it has not been collected.
  std::unique_ptr<test_support::DaemonProcess> process_;
  std::size_t lines_read_ = 0;
  Millis next_sample_{0};

  mutable std::mutex mutex_;
  pid_t pid_ = -1;
  bool killed_ = false;
  bool terminated_ = false;
  bool stopping_ = false;
  Millis restart_after_{0};
  Millis restart_at_{0};
  std::vector<DaemonEnd> ends_;
  std::vector<DaemonRun> runs_;
  std::jthread thread_;
};

}  // namespace quillon::chaos
