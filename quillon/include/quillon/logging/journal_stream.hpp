#pragma once

// Whether standard output goes to the journal. systemd connects a service's standard output to
// a journal stream and sets JOURNAL_STREAM to that stream's "<device>:<inode>" (decimal st_dev
// and st_ino); a process that inherited the variable but writes elsewhere (a pipe of its own, a
// file) sees a descriptor that does not match it.

#include <string_view>

namespace quillon {

inline constexpr const char* kJournalStreamVariable = "JOURNAL_STREAM";

// True when `journal_stream` is "<st_dev>:<st_ino>" of the open descriptor `fd`.
[[nodiscard]] bool names_journal_stream(std::string_view journal_stream, int fd);

}  // namespace quillon
