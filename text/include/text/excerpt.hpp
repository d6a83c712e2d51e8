#pragma once

// Peer text (a reply body, a node's error message) as a log line or an error text carries it:
// a peer decides how long its text is, and a line must stay a line an operator can read.

#include <cstddef>
#include <string>
#include <string_view>

namespace text {

// How many bytes of a peer's text a line shows.
inline constexpr std::size_t kExcerptBytes = 2048;

// `text` when it is at most kExcerptBytes long. A longer one is cut there, at the end of the last
// whole UTF-8 sequence, and followed by "… (<N> bytes in all)" with N its full length in bytes.
[[nodiscard]] std::string excerpt(std::string_view text);

}  // namespace text
