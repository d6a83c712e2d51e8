#include "text/file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace text {
namespace {

std::unexpected<std::error_code> system_error() {
  return std::unexpected(std::error_code(errno, std::system_category()));
}

}  // namespace

std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return system_error();
  std::string content;
  struct stat status{};
  if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
    content.reserve(static_cast<std::size_t>(status.st_size));
  }
  std::array<char, 16384> chunk{};
  for (;;) {
    const ssize_t got = ::read(fd, chunk.data(), chunk.size());
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      const auto failed = system_error();
      ::close(fd);
      return failed;
    }
    content.append(chunk.data(), static_cast<std::size_t>(got));
  }
  ::close(fd);
  return content;
}

}  // namespace text
