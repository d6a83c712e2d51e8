#pragma once

// Records what the listed spdlog targets log, for tests that assert exact log lines.
//
//   test_support::LogCapture logs({"quillon", "vostra_rpc_client::http_sender"});
//   ... run the code ...
//   EXPECT_THAT(logs.lines_at(spdlog::level::warn), ElementsAre("Failed to ..."));
//
// While alive, the loggers of the targets given write only into the capture, with every level
// enabled; the destructor puts their sinks and levels back. A target without a logger yet gets
// one the way the libraries make theirs (a clone of spdlog's default logger, registered by
// name), so the code under test finds it. Create the capture before the code under test starts
// logging on other threads. A target that is not listed is not captured.

#include <spdlog/details/log_msg.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace test_support {

struct CapturedLog {
  spdlog::level::level_enum level;
  std::string target;
  std::string message;

  friend bool operator==(const CapturedLog&, const CapturedLog&) = default;
};

inline void PrintTo(const CapturedLog& log, std::ostream* os) {
  const auto level = spdlog::level::to_string_view(log.level);
  *os << '{' << std::string_view(level.data(), level.size()) << ' ' << log.target << ": \""
      << log.message << "\"}";
}

class LogCapture {
 public:
  explicit LogCapture(std::initializer_list<std::string_view> targets)
      : sink_(std::make_shared<Sink>()) {
    for (const std::string_view target : targets)
      capture(target);
  }

  ~LogCapture() {
    for (Saved& saved : saved_) {
      saved.logger->sinks() = std::move(saved.sinks);
      saved.logger->set_level(saved.level);
    }
  }

  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Everything captured so far, in the order it was logged.
  [[nodiscard]] std::vector<CapturedLog> messages() const { return sink_->messages(); }

  // The text of every message captured so far, at any level, in order.
  [[nodiscard]] std::vector<std::string> lines() const {
    std::vector<std::string> lines;
    for (CapturedLog& log : messages())
      lines.push_back(std::move(log.message));
    return lines;
  }

  // The messages logged at `level`, on any captured target, in order.
  [[nodiscard]] std::vector<std::string> lines_at(spdlog::level::level_enum level) const {
    std::vector<std::string> lines;
    for (CapturedLog& log : messages()) {
      if (log.level == level) lines.push_back(std::move(log.message));
    }
    return lines;
  }

 private:
  class Sink final : public spdlog::sinks::base_sink<std::mutex> {
   public:
    [[nodiscard]] std::vector<CapturedLog> messages() {
      std::lock_guard lock(mutex_);
      return messages_;
    }

   protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
      messages_.push_back(
          CapturedLog{.level = msg.level,
                      .target = std::string(msg.logger_name.data(), msg.logger_name.size()),
                      .message = std::string(msg.payload.data(), msg.payload.size())});
    }
    void flush_() override {}

   private:
    std::vector<CapturedLog> messages_;
  };

  struct Saved {
    std::shared_ptr<spdlog::logger> logger;
    std::vector<spdlog::sink_ptr> sinks;
    spdlog::level::level_enum level;
  };

  void capture(std::string_view target) {
    std::shared_ptr<spdlog::logger> log = spdlog::get(std::string(target));
    if (!log) {
      log = spdlog::default_logger()->clone(std::string(target));
      spdlog::register_logger(log);
    }
    if (std::ranges::any_of(saved_, [&](const Saved& s) { return s.logger == log; })) return;
    saved_.push_back(Saved{.logger = log, .sinks = log->sinks(), .level = log->level()});
    log->sinks() = {sink_};
    log->set_level(spdlog::level::trace);
  }

  std::shared_ptr<Sink> sink_;
  std::vector<Saved> saved_;
};

}  // namespace test_support
