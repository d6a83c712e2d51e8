#pragma once

// The lines of one PDA ("To sweep", "Status", "Body", or its warnings). With one PDA in hand
// they are written as they come. With several they are held and written together once the PDA
// is done, so that each PDA's lines stay one block, in order.

#include <fmt/format.h>
#include <spdlog/logger.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quillon/error.hpp"
#include "quillon/logging/logging.hpp"
#include "quillon/logging/warning_sink.hpp"

namespace quillon {

class PdaLog final : public WarningSink {
 public:
  // Holds the lines until it is destroyed when `hold`, else writes each as it comes.
  explicit PdaLog(bool hold) : hold_(hold) {}
  ~PdaLog();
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
  void warn(std::string text) override { warn("{}", text); }
  // A warning for `error`, followed by its causes (see causes.hpp).
  void warn_with_causes(std::string_view what, const Error& error);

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
