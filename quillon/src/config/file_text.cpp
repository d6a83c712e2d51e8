#include "quillon/config/file_text.hpp"

#include <system_error>

#include "text/file.hpp"

namespace quillon {

std::optional<std::string> read_file_text(const std::filesystem::path& path) {
  std::expected<std::string, std::error_code> content = text::read_file(path);
  if (content) return std::move(*content);
  // A directory reads as empty: a secret file that names one is refused as empty.
  if (content.error() == std::errc::is_a_directory) return std::string();
  return std::nullopt;
}

}  // namespace quillon
