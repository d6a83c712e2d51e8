#include "quillon/logging/journal_stream.hpp"

#include <sys/stat.h>

#include <charconv>
#include <cstdint>
#include <optional>

namespace quillon {
namespace {

// Decimal digits only, the whole of `text`.
std::optional<std::uintmax_t> decimal(std::string_view text) {
  std::uintmax_t value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc{} || stop != end) return std::nullopt;
  return value;
}

}  // namespace

bool names_journal_stream(std::string_view journal_stream, int fd) {
  const std::size_t colon = journal_stream.find(':');
  if (colon == std::string_view::npos) return false;
  const std::optional<std::uintmax_t> device = decimal(journal_stream.substr(0, colon));
  const std::optional<std::uintmax_t> inode = decimal(journal_stream.substr(colon + 1));
  struct stat file{};
  if (!device || !inode || ::fstat(fd, &file) != 0) return false;
  return *device == static_cast<std::uintmax_t>(file.st_dev) &&
         *inode == static_cast<std::uintmax_t>(file.st_ino);
}

}  // namespace quillon
