#pragma once

// The one reader of a whole file in the tree: a settings file, a secret, a /proc file, a fixture,
// a child's log.

#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

namespace text {

// Every byte of the file at `path`, as it is, read to its end: files whose size the system does
// not know in advance (/proc, pipes) included. The error is the system's reason when the file
// cannot be opened or a read fails; a directory cannot be read.
[[nodiscard]] std::expected<std::string, std::error_code> read_file(
    const std::filesystem::path& path);

}  // namespace text
