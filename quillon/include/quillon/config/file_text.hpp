#pragma once

// The whole content of a small file, read at once: a `.env` file, a secret, a /proc file. The
// settings' view of text::read_file, whose errors the settings word themselves.

#include <filesystem>
#include <optional>
#include <string>

namespace quillon {

// The file's bytes as they are; nothing when it cannot be opened or read to its end. A directory
// reads as empty.
[[nodiscard]] std::optional<std::string> read_file_text(const std::filesystem::path& path);

}  // namespace quillon
