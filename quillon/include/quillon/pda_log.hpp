#pragma once

// The log lines of one PDA. While PDAs are handled one at a time they are written as they come.
// While several are in hand they are held and written together once the PDA is done, so that
// each PDA's lines ("To sweep", "Status", "Body", or its warnings) stay one block, in order.

#include <fmt/format.h>
#include <spdlog/logger.h>

#include <string>
#include <utility>
#include <vector>

#include "quillon/error.hpp"
#include "quillon/logging.hpp"

namespace quillon {

class PdaLog {
 public:
  explicit PdaLog(bool hold) : hold_(hold) {}
  ~PdaLog() { flush(); }
  PdaLog(const PdaLog&) = delete;
  PdaLog& operator=(const PdaLog&) = delete;

  template <typename... Args>
  void info(fmt::format_string<Args...> format, Args&&... args) {
    write(logger(), spdlog::level::info, format, std::forward<Args>(args)...);
  }
  template <typename... Args>
  void warn(fmt::format_string<Args...> format, Args&&... args) {
    write(logger(), spdlog::level::warn, format, std::forward<Args>(args)...);
  }
  // The causes beneath a warning's error (see causes.hpp).
  void causes(const Error& error);

  // Writes what is held.
  void flush();

 private:
  struct Line {
    spdlog::logger* log;
    spdlog::level::level_enum level;
    std::string text;
  };

  template <typename... Args>
  void write(spdlog::logger& log, spdlog::level::level_enum level,
             fmt::format_string<Args...> format, Args&&... args) {
    if (!log.should_log(level)) return;
    if (!hold_) {
      log.log(level, format, std::forward<Args>(args)...);
      return;
    }
    lines_.push_back({&log, level, fmt::format(format, std::forward<Args>(args)...)});
  }

  bool hold_;
  std::vector<Line> lines_;
};

}  // namespace quillon
