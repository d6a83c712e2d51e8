#pragma once

// Starts a program as a child that never outlives the thread that started it, whatever way that
// thread's process ends, so that a crashed test or an interrupted demo leaves no process behind.

#include <sys/types.h>

#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace child_process {

struct Launch {
  // The program's path (not looked up in PATH) and its arguments.
  std::vector<std::string> argv;
  // The child's whole environment, "NAME=value" each; nullopt: the starter's own.
  std::optional<std::vector<std::string>> environment;
  // Where the child starts; nullopt: the starter's working directory.
  std::optional<std::string> working_directory;
  // Standard output and error both appended to this file; nullopt: each to a pipe whose read end
  // the starter gets.
  std::optional<std::string> log_file;
  // A process group of its own, so that a terminal's Ctrl-C reaches only the starter, which
  // then stops the child.
  bool own_process_group = false;
};

struct Started {
  pid_t pid = -1;
  // With pipes: the read ends of standard output and error, close-on-exec, owned by the caller.
  // -1 with a log file.
  int stdout_fd = -1;
  int stderr_fd = -1;
};

// Forks and executes `launch`. The child starts with no signal blocked (the starter may block
// the stop signals to wait for them), standard input from /dev/null, and gets SIGKILL when the
// thread that started it ends: start it from a thread that lives as long as it is needed. A
// program that cannot be executed ends with status 127. Returns once the child runs the program
// (or has ended), so that its id never names a copy of the starter. Fails when no child could be
// made.
[[nodiscard]] std::expected<Started, std::string> launch(const Launch& launch);

}  // namespace child_process
