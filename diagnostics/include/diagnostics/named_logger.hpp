#pragma once

// Loggers by target name, shared by every library: a library logs under its own target, and
// the program decides where all targets go by the default logger it installs.

#include <spdlog/logger.h>

#include <functional>
#include <memory>
#include <string_view>

namespace diagnostics {

// The logger registered under `target`. The first call makes it as a clone of the default
// logger (its sinks and level; a logger with no sink when there is none), lets `prepare` adjust
// it, and registers it. Safe to call from any thread: when two threads make it at once, both
// get the one registered first.
[[nodiscard]] std::shared_ptr<spdlog::logger> named_logger(
    std::string_view target, const std::function<void(spdlog::logger&)>& prepare = {});

}  // namespace diagnostics
