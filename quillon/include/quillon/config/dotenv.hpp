#pragma once

// Fills the environment from a `.env` file before the settings and the log filter are read.
//
// The file is the first `.env` found in the working directory or, failing that, in its parent,
// grandparent and so on up to the root. Each entry sets its variable only when the environment
// does not have it yet (set, even to the empty string, counts), so the real environment wins,
// and so does the first of two entries for the same key.
//
// Lines:
//   # a comment, and blank lines
//   KEY=value                     unquoted: surrounding blanks and a " #" comment are dropped
//   export KEY=value              the "export " prefix is allowed
//   KEY='value'                   single quotes: taken literally
//   KEY="line\nnext \"q\" \\"     double quotes: \n, \", \\ are escapes; other backslashes stay
//   KEY=                          the empty value
// A key is a letter or "_" followed by letters, digits and "_". A quoted value ends on its own
// line; only blanks and a comment may follow it.
//
// A missing or unreadable file loads nothing, and the first malformed line ends loading, keeping
// the entries above it. The one failure is a file that another user could have written: one
// that belongs to a user other than this one and root, or that its group or other users may
// write. It is refused and nothing of it is loaded; the error names the file.

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace quillon {

// Sets `key` to `value` unless `key` is already set.
using EnvSetter = std::function<void(const std::string& key, const std::string& value)>;

// Loads the `.env` above the working directory into the process environment.
[[nodiscard]] std::expected<void, std::string> load_dotenv();

// Loads the `.env` found from the absolute directory `start` upwards through `set_if_unset`.
[[nodiscard]] std::expected<void, std::string> load_dotenv(const std::filesystem::path& start,
                                                           const EnvSetter& set_if_unset);

// Applies the entries of one file's text, stopping at the first malformed line.
void apply_dotenv(std::string_view text, const EnvSetter& set_if_unset);

}  // namespace quillon
