/*
 * Registers a logger under the target name whose one sink stores message texts, so a test can log
 * through spdlog's registry and read the lines back. messages() returns a copy taken under the
 * sink's lock, and the destructor unregisters the name.
 */
#pragma once

// Captures the messages logged on one spdlog target while it lives.

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace rpc_client::testing {

class LogCapture {
 public:
  explicit LogCapture(std::string target) : target_(std::move(target)) {
    sink_ = std::make_shared<Sink>();
    auto logger = std::make_shared<spdlog::logger>(target_, sink_);
    logger->set_level(spdlog::level::trace);
    // register_logger throws when the name is taken, so an earlier logger is dropped first; it is
    // not put back afterwards.
    spdlog::drop(target_);
    spdlog::register_logger(logger);
  }
  ~LogCapture() { spdlog::drop(target_); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  [[nodiscard]] std::vector<std::string> messages() const {
    std::lock_guard lock(sink_->messages_mutex);
    return sink_->messages;
  }

 private:
  struct Sink : spdlog::sinks::base_sink<std::mutex> {
    void sink_it_(const spdlog::details::log_msg& message) override {
      // The base sink's own mutex is protected and out of reach of messages(), so a second one
      // guards the list.
      std::lock_guard lock(messages_mutex);
      messages.emplace_back(message.payload.data(), message.payload.size());
    }
    void flush_() override {}
    mutable std::mutex messages_mutex;
    std::vector<std::string> messages;
  };

  std::string target_;
  std::shared_ptr<Sink> sink_;
};

}  // namespace rpc_client::testing
