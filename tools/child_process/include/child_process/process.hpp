#pragma once

// A child started through launch() and owned until it has ended: waited for with or without a
// deadline, stopped by a signal and a grace before SIGKILL, its end decoded. The one place that
// waits for, signals and collects a child.

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <expected>
#include <optional>
#include <string>

#include "child_process/launch.hpp"

namespace child_process {

// How a child ended: by itself with a status, or by a signal.
struct ExitStatus {
  // The status it exited with; nullopt when a signal ended it.
  std::optional<int> code;
  // The signal that ended it; nullopt when it exited.
  std::optional<int> signal;

  // From a status that waitpid reported for an ended child.
  [[nodiscard]] static ExitStatus decode(int wait_status);
  // As a shell reports it: the status, or 128 + the signal.
  [[nodiscard]] int shell_status() const;
  bool operator==(const ExitStatus&) const = default;
};

class Process {
 public:
  // Starts `launch` (launch()): the child gets SIGKILL when the thread that started it ends.
  [[nodiscard]] static std::expected<Process, std::string> start(const Launch& launch);

  Process(Process&& other) noexcept;
  Process& operator=(Process&& other) noexcept;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  // Stops the child if it still runs (stop()) and closes the pipes' read ends.
  ~Process();

  // The child's id until it has been collected; -1 after, so that no signal reaches an id the
  // system may have given to another process.
  [[nodiscard]] pid_t pid() const { return status_ ? -1 : pid_; }
  // Without a log file: the read ends of the child's standard output and error (close-on-exec),
  // -1 once closed or with a log file.
  [[nodiscard]] int stdout_fd() const { return stdout_fd_; }
  [[nodiscard]] int stderr_fd() const { return stderr_fd_; }
  // Closes the read end `fd`, one of the two above, once it is read to its end.
  void close_pipe(int fd);

  // How the child ended, once it has; nullopt while it runs. Never blocks, and collects a child
  // that has ended, so call it rather than waitpid.
  [[nodiscard]] std::optional<ExitStatus> poll();
  // Waits for the child to end by itself for at most `timeout`; nullopt when it still runs.
  [[nodiscard]] std::optional<ExitStatus> wait_for(std::chrono::milliseconds timeout);
  // Waits for the child to end, however long it takes. A handle that owns no child (moved from)
  // gives a status with neither field.
  ExitStatus wait();
  // Sends `signal` while the child has not been collected.
  void signal(int signal) const;
  // `signal`, then SIGKILL when the child has not ended within `grace`; collects it either way.
  void stop(std::chrono::milliseconds grace = std::chrono::seconds(5), int signal = SIGTERM);
  // stop() without the wait, for a caller that goes on reading the child's output: `signal` now,
  // and SIGKILL from the first kill_overdue() once `grace` has passed.
  void signal_then_kill(std::chrono::milliseconds grace, int signal = SIGTERM);
  // Sends the SIGKILL that signal_then_kill() put off once its grace has passed, unless the child
  // has been collected; true when it sent it now. Collects nothing: the caller reads what the
  // child wrote to its end first.
  bool kill_overdue();
  // SIGKILL now; collects the child.
  void kill();

 private:
  explicit Process(const Started& started)
      : pid_(started.pid), stdout_fd_(started.stdout_fd), stderr_fd_(started.stderr_fd) {}
  // Ends what this handle owns: the child (stop()) and the pipes.
  void release();

  pid_t pid_ = -1;
  int stdout_fd_ = -1;
  int stderr_fd_ = -1;
  std::optional<ExitStatus> status_;
  // When signal_then_kill()'s SIGKILL is due; none when none is put off.
  std::optional<std::chrono::steady_clock::time_point> kill_at_;
};

// Runs `launch` to its end, for at most `timeout` (then stop() ends it): how it ended, or why it
// could not be started or did not end in time.
[[nodiscard]] std::expected<ExitStatus, std::string> run_to_end(const Launch& launch,
                                                                std::chrono::milliseconds timeout);

}  // namespace child_process
