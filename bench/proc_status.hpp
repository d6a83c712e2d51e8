#pragma once

// Shared by the benchmarks: a figure of /proc/<process>/status, such as VmHWM (the peak resident
// size) or VmRSS, in KiB.

#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

namespace bench {

// The field of /proc/<process>/status ("self" or a process id), in KiB; -1 when it is missing.
inline long status_kib(std::string_view field, std::string_view process = "self") {
  std::ifstream status("/proc/" + std::string(process) + "/status");
  const std::string prefix = std::string(field) + ":";
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(prefix)) return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
  }
  return -1;
}

}  // namespace bench
