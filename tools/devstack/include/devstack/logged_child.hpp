#pragma once

// A program the devstack runs as its child (the PocketBase server and its commands; the
// benchmarks' daemon): in a process group of its own, so that a terminal's Ctrl-C reaches only
// the devstack, with standard output and error appended to a log file. It never outlives the
// devstack, whose end (orderly or not) ends it too, so a crashed test or an interrupted demo
// leaves no server behind.

#include <chrono>
#include <expected>
#include <string>
#include <vector>

#include "child_process/process.hpp"

namespace devstack {

// Starts `argv[0]` with `argv` and the devstack's own environment. The child gets SIGKILL when
// the thread that started it ends, so start it from a thread that lives as long as it is needed
// (the main thread, a test's own).
[[nodiscard]] std::expected<child_process::Process, std::string> start_logged(
    const std::vector<std::string>& argv, const std::string& log_file);

// Runs `argv` to its end (at most `timeout`, then it is stopped) as start_logged does: its exit
// status (128 + the signal when a signal ended it), or why it could not be started or did not
// end in time.
[[nodiscard]] std::expected<int, std::string> run_to_end(const std::vector<std::string>& argv,
                                                         const std::string& log_file,
                                                         std::chrono::milliseconds timeout);

}  // namespace devstack
