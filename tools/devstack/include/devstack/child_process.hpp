#pragma once

// A program the devstack runs as its child: it never outlives the devstack, whose end (orderly
// or not) ends it too, so a crashed test or an interrupted demo leaves no server behind.

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace devstack {

class ChildProcess {
 public:
  // Starts `argv[0]` with `argv`, the devstack's own environment, and standard output and error
  // appended to `log_file`. The child gets SIGKILL when the thread that started it ends, so
  // start it from a thread that lives as long as it is needed (the main thread, a test's own).
  [[nodiscard]] static std::expected<ChildProcess, std::string> start(
      const std::vector<std::string>& argv, const std::string& log_file);

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // Stops the child if it still runs (stop()).
  ~ChildProcess();

  [[nodiscard]] pid_t pid() const { return pid_; }
  // The exit status once the child has ended by itself; nullopt while it runs. Collects a child
  // that ended, so call it rather than waitpid.
  [[nodiscard]] std::optional<int> exited();
  // Waits for the child to end by itself for at most `timeout`: its exit status (128 + the
  // signal when a signal ended it), or nullopt when it still runs.
  [[nodiscard]] std::optional<int> wait(std::chrono::milliseconds timeout);
  // SIGTERM, then SIGKILL when it has not ended within `grace`; collects it either way.
  void stop(std::chrono::milliseconds grace = std::chrono::seconds(5));

 private:
  explicit ChildProcess(pid_t pid) : pid_(pid) {}
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// Runs `argv` to its end (at most `timeout`, then it is killed) as ChildProcess::start does:
// its exit status, or why it could not be started or did not end in time.
[[nodiscard]] std::expected<int, std::string> run_to_end(const std::vector<std::string>& argv,
                                                         const std::string& log_file,
                                                         std::chrono::milliseconds timeout);

}  // namespace devstack
