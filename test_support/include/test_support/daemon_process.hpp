#pragma once

// Runs a program (the daemon, the devstack) as a child process for tests and benchmarks and reads
// its standard output and standard error line by line.

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "child_process/process.hpp"

namespace test_support {

// A process's environment: variable names and their values.
using Env = std::map<std::string, std::string>;

class DaemonProcess {
 public:
  // Starts `binary` with `args` and exactly the environment `env` (nothing is inherited, so a
  // developer's own QUILLON_ variables cannot leak into a test), in `working_directory`
  // (child_process::Process: it gets SIGKILL when the thread that started it ends).
  DaemonProcess(const std::string& binary, const std::vector<std::string>& args, const Env& env,
                const std::string& working_directory);
  // Kills the process if it still runs.
  ~DaemonProcess();
  DaemonProcess(const DaemonProcess&) = delete;
  DaemonProcess& operator=(const DaemonProcess&) = delete;

  // Waits until the `occurrence`-th standard-output line containing `text` has arrived
  // (counting from the first line the process wrote) and returns it; nullopt on timeout or
  // when the process ended without it.
  std::optional<std::string> wait_for_line(
      const std::string& text, std::size_t occurrence = 1,
      std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Waits for the process to end by itself; its exit status, or nullopt on timeout (the
  // process is then killed) or when it died from a signal.
  std::optional<int> wait_for_exit(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Reads what the process has written so far, without waiting for more.
  void read_available();
  // Reads what is available; true once the process has closed both output streams, as it does
  // when it ends (wait_for_exit then collects it at once).
  [[nodiscard]] bool ended();
  // Kills the process at once and collects what it wrote.
  void kill();
  // Sends `signal` to the process.
  void send(int signal) const;
  // `signal` now, and SIGKILL from the first kill_overdue() once `grace` has passed, while the
  // output is read meanwhile (child_process::Process::signal_then_kill).
  void send_then_kill(std::chrono::milliseconds grace, int signal = SIGTERM);
  // The SIGKILL that send_then_kill() put off, once due; true when it was sent now.
  bool kill_overdue();
  // -1 once the process has been collected.
  [[nodiscard]] pid_t pid() const { return process_.pid(); }
  // After wait_for_exit: the signal that ended the process, if one did.
  [[nodiscard]] std::optional<int> terminating_signal() const { return terminating_signal_; }

  [[nodiscard]] const std::vector<std::string>& stdout_lines() const { return stdout_lines_; }
  [[nodiscard]] const std::string& stderr_text() const { return stderr_text_; }
  // Everything the process wrote, both streams.
  [[nodiscard]] std::string all_output() const;

 private:
  // Reads what is available from both pipes, waiting at most `timeout`. False at end of both.
  bool pump(std::chrono::milliseconds timeout);

  child_process::Process process_;
  std::string stdout_partial_;
  std::vector<std::string> stdout_lines_;
  std::string stderr_text_;
  std::optional<int> status_;
  std::optional<int> terminating_signal_;
};

}  // namespace test_support
