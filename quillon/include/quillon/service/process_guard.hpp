#pragma once

// What the daemon does at start to keep its secrets (the PocketBase password and token) close:
// files of its own that only it may read, no core file and no other process of its user reading
// its memory, secrets out of its environment once read, and a warning where a secret is exposed
// by how it was given.

#include <span>
#include <string>
#include <vector>

#include "quillon/config/config.hpp"

namespace quillon {

// umask 077, so that every file the daemon creates (the journal, its lock) is its own alone; and
// no core file, no ptrace and no /proc/<pid>/mem for processes of the same user.
void restrict_process();

// Takes the variables of the secret settings out of the environment and overwrites their text:
// unsetenv alone leaves the bytes where /proc/<pid>/environ and a core file would show them.
// Call once the configuration has been read.
void remove_secret_variables();

// The warnings the configuration calls for: each secret given on the command line (`args`, the
// arguments after the program's name), which every local user can read in the process list, and
// PocketBase credentials that would cross a network in clear text.
[[nodiscard]] std::vector<std::string> secret_exposure_warnings(const Config& config,
                                                                std::span<const std::string> args);

}  // namespace quillon
