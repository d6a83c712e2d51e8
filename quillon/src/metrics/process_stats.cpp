#include "quillon/metrics/process_stats.hpp"

#include <time.h>
#include <unistd.h>

#include <charconv>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "quillon/config/file_text.hpp"

namespace quillon::metrics {
namespace {

// Fields of /proc/<pid>/stat counted from the one after the command name: 0 is the state.
constexpr std::size_t kUtime = 11;
constexpr std::size_t kStime = 12;
constexpr std::size_t kStartTime = 19;
constexpr std::size_t kRss = 21;

std::optional<std::uint64_t> number(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> result;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t begin = text.find_first_not_of(" \n", at);
    if (begin == std::string_view::npos) break;
    const std::size_t end = std::min(text.find_first_of(" \n", begin), text.size());
    result.push_back(text.substr(begin, end - begin));
    at = end;
  }
  return result;
}

}  // namespace

Result<ProcessStats> parse_process_stat(std::string_view pid_stat, std::string_view system_stat,
                                        long ticks_per_second, long page_size) {
  // The command name in parentheses may hold blanks and parentheses of its own.
  const std::size_t name_end = pid_stat.rfind(')');
  if (name_end == std::string_view::npos) return fail("no command name in the process's stat");
  const std::vector<std::string_view> fields = words(pid_stat.substr(name_end + 1));
  if (fields.size() <= kRss) return fail("too few fields in the process's stat");
  const auto utime = number(fields[kUtime]);
  const auto stime = number(fields[kStime]);
  const auto start = number(fields[kStartTime]);
  const auto rss = number(fields[kRss]);
  if (!utime || !stime || !start || !rss)
    return fail("a field of the process's stat is not a number");

  std::optional<std::uint64_t> boot_time;
  for (std::size_t at = 0; at < system_stat.size();) {
    const std::size_t end = std::min(system_stat.find('\n', at), system_stat.size());
    const std::string_view line = system_stat.substr(at, end - at);
    if (line.starts_with("btime ")) boot_time = number(line.substr(6));
    at = end + 1;
  }
  if (!boot_time) return fail("no boot time in the system's stat");

  const double ticks = static_cast<double>(ticks_per_second);
  return ProcessStats{
      .cpu_seconds = static_cast<double>(*utime + *stime) / ticks,
      .resident_memory_bytes = *rss * static_cast<std::uint64_t>(page_size),
      .start_time_seconds = static_cast<double>(*boot_time) + static_cast<double>(*start) / ticks,
  };
}

namespace {

// /proc/stat, or where the unit hides it (ProcSubset=pid leaves only the process folders) its
// "btime" line made from the clocks: the wall clock less the time since boot.
std::optional<std::string> system_stat_text() {
  if (std::optional<std::string> text = read_file_text("/proc/stat")) return text;
  timespec wall{};
  timespec since_boot{};
  if (::clock_gettime(CLOCK_REALTIME, &wall) != 0 ||
      ::clock_gettime(CLOCK_BOOTTIME, &since_boot) != 0) {
    return std::nullopt;
  }
  return "btime " + std::to_string(wall.tv_sec - since_boot.tv_sec) + "\n";
}

}  // namespace

Result<ProcessStats> read_process_stats(std::string_view process) {
  const std::string folder = "/proc/" + std::string(process);
  const std::optional<std::string> pid_stat = read_file_text(folder + "/stat");
  const std::optional<std::string> system_stat = system_stat_text();
  if (!pid_stat || !system_stat) return fail("cannot read " + folder + "/stat or /proc/stat");
  Result<ProcessStats> stats =
      parse_process_stat(*pid_stat, *system_stat, ::sysconf(_SC_CLK_TCK), ::sysconf(_SC_PAGESIZE));
  if (!stats) return stats;

  std::error_code error;
  std::filesystem::directory_iterator fds(folder + "/fd", error);
  if (error) return fail("cannot list " + folder + "/fd", error.message());
  for (; fds != std::filesystem::directory_iterator(); fds.increment(error)) {
    if (error) return fail("cannot list " + folder + "/fd", error.message());
    ++stats->open_fds;
  }
  return stats;
}

}  // namespace quillon::metrics
