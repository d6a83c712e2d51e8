#include "quillon/config/dotenv.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <system_error>

#include "text/ascii.hpp"

namespace quillon {
namespace {

using text::kBlanks;
using text::trim;

std::string_view trim_left(std::string_view text) {
  return trim(text, kBlanks, {});
}

bool is_key(std::string_view key) {
  const auto letter = [](char c) { return text::is_ascii_alpha(c) || c == '_'; };
  if (key.empty() || !letter(key.front())) return false;
  for (const char c : key) {
    if (!letter(c) && !text::is_ascii_digit(c)) return false;
  }
  return true;
}

// What may follow a closing quote: nothing but blanks and a comment.
bool is_line_end(std::string_view rest) {
  rest = trim_left(rest);
  return rest.empty() || rest.front() == '#';
}

std::optional<std::string> single_quoted(std::string_view text) {
  const auto close = text.find('\'', 1);
  if (close == std::string_view::npos || !is_line_end(text.substr(close + 1))) return std::nullopt;
  return std::string(text.substr(1, close - 1));
}

std::optional<std::string> double_quoted(std::string_view text) {
  std::string value;
  for (std::size_t i = 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      if (!is_line_end(text.substr(i + 1))) return std::nullopt;
      return value;
    }
    if (c == '\\' && i + 1 < text.size()) {
      const char escaped = text[i + 1];
      if (escaped == 'n' || escaped == '"' || escaped == '\\') {
        value.push_back(escaped == 'n' ? '\n' : escaped);
        ++i;
        continue;
      }
    }
    value.push_back(c);
  }
  return std::nullopt;  // no closing quote on this line
}

std::string unquoted(std::string_view text) {
  // A '#' starts a comment only after a blank, so "pa#ss" and "=#x" keep theirs.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '#' && i > 0 && kBlanks.find(text[i - 1]) != std::string_view::npos) {
      text = text.substr(0, i);
      break;
    }
  }
  return std::string(trim(text));
}

struct Entry {
  std::string key;
  std::string value;
};

enum class LineKind { kEntry, kSkip, kMalformed };

LineKind parse_line(std::string_view line, Entry& entry) {
  if (line.ends_with('\r')) line.remove_suffix(1);
  line = trim_left(line);
  if (line.empty() || line.front() == '#') return LineKind::kSkip;
  if (line.find('\0') != std::string_view::npos) return LineKind::kMalformed;
  if (line.starts_with("export") && line.size() > 6 &&
      kBlanks.find(line[6]) != std::string_view::npos) {
    line = trim_left(line.substr(6));
  }

  const auto equals = line.find('=');
  if (equals == std::string_view::npos) return LineKind::kMalformed;
  const std::string_view key = trim(line.substr(0, equals));
  if (!is_key(key)) return LineKind::kMalformed;

  const std::string_view raw = line.substr(equals + 1);
  const std::string_view start = trim_left(raw);
  std::optional<std::string> value;
  if (start.starts_with('\'')) {
    value = single_quoted(start);
  } else if (start.starts_with('"')) {
    value = double_quoted(start);
  } else {
    value = unquoted(raw);
  }
  if (!value) return LineKind::kMalformed;
  entry = Entry{std::string(key), std::move(*value)};
  return LineKind::kEntry;
}

}  // namespace

void apply_dotenv(std::string_view text, const EnvSetter& set_if_unset) {
  while (!text.empty()) {
    const auto newline = text.find('\n');
    const std::string_view line = text.substr(0, newline);
    text = newline == std::string_view::npos ? std::string_view{} : text.substr(newline + 1);

    Entry entry;
    switch (parse_line(line, entry)) {
      case LineKind::kEntry:
        set_if_unset(entry.key, entry.value);
        break;
      case LineKind::kSkip:
        break;
      case LineKind::kMalformed:
        return;
    }
  }
}

namespace {

// Why the .env at `path`, whose status is `info`, may not be read: a file that another user
// wrote, or may write, could hand the daemon its settings (another PocketBase, a runner) and the
// variables libcurl obeys (a proxy, a CA file). Root's own files are trusted, as root could
// change this user's anyway.
std::optional<std::string> refusal(const std::filesystem::path& path, const struct stat& info) {
  if (info.st_uid != ::geteuid() && info.st_uid != 0) {
    return "refusing to read " + path.string() + ": it belongs to another user (uid " +
           std::to_string(info.st_uid) + "); it must belong to this user or to root";
  }
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return fmt::format(
        "refusing to read {}: its group or other users may write it (mode {:04o}); "
        "remove their write permission (chmod go-w)",
        path.string(), info.st_mode & 07777);
  }
  return std::nullopt;
}

// The whole content of the open file `fd`, or nothing when a read fails.
std::optional<std::string> read_all(int fd) {
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got == 0) return text;
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    text.append(buffer, static_cast<std::size_t>(got));
  }
}

// The file at `path`, checked and read through one descriptor, so that what is checked is what
// is read.
std::expected<std::optional<std::string>, std::string> read_checked(
    const std::filesystem::path& path) {
  // Non-blocking: a FIFO put in its place since it was looked at must not hold start-up.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat info{};
  std::expected<std::optional<std::string>, std::string> result = std::nullopt;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    result = std::nullopt;
  } else if (std::optional<std::string> refused = refusal(path, info)) {
    result = std::unexpected(std::move(*refused));
  } else {
    result = read_all(fd);
  }
  ::close(fd);
  return result;
}

}  // namespace

std::expected<void, std::string> load_dotenv(const std::filesystem::path& start,
                                             const EnvSetter& set_if_unset) {
  for (std::filesystem::path dir = start;; dir = dir.parent_path()) {
    const std::filesystem::path candidate = dir / ".env";
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(candidate, error);
    if (std::filesystem::exists(status) && !std::filesystem::is_directory(status)) {
      // The nearest file decides, even when it cannot be read. Only a regular file is read:
      // a FIFO named .env would hold start-up forever.
      if (!std::filesystem::is_regular_file(status)) return {};
      auto text = read_checked(candidate);
      if (!text) return std::unexpected(std::move(text.error()));
      if (*text) apply_dotenv(**text, set_if_unset);
      return {};
    }
    if (dir == dir.parent_path()) return {};
  }
}

std::expected<void, std::string> load_dotenv() {
  std::error_code error;
  const std::filesystem::path cwd = std::filesystem::current_path(error);
  if (error) return {};
  return load_dotenv(cwd, [](const std::string& key, const std::string& value) {
    ::setenv(key.c_str(), value.c_str(), /*overwrite=*/0);
  });
}

}  // namespace quillon
