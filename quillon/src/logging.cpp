#include "quillon/logging.hpp"

#include <spdlog/details/log_msg.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <memory>
#include <mutex>
#include <utility>

#include "diagnostics/named_logger.hpp"
#include "quillon/log_line.hpp"

namespace quillon {
namespace {

// Writes the lines the filter lets through for their target. The filter is decided here
// rather than by each logger's level because loggers of lower libraries are clones of the
// default logger and do not know the directives.
class FilteringLineSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  FilteringLineSink(LogFilter filter, bool colour, std::FILE* out)
      : spdlog::sinks::base_sink<std::mutex>(std::make_unique<LogLineFormatter>(colour)),
        filter_(std::move(filter)),
        out_(out) {}

  [[nodiscard]] const LogFilter& filter() const { return filter_; }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    const std::string_view target(msg.logger_name.data(), msg.logger_name.size());
    if (msg.level < filter_.level_for(target)) return;
    spdlog::memory_buf_t line;
    formatter_->format(msg, line);
    std::fwrite(line.data(), 1, line.size(), out_);
    // Standard output is usually a pipe to a log collector: a buffered line is a lost line.
    std::fflush(out_);
  }

  void flush_() override { std::fflush(out_); }

  // The line format is part of the daemon's interface; spdlog::set_pattern must not change it.
  void set_pattern_(const std::string&) override {}
  void set_formatter_(std::unique_ptr<spdlog::formatter>) override {}

 private:
  const LogFilter filter_;
  std::FILE* const out_;
};

const FilteringLineSink* filtering_sink_of(const spdlog::logger& log) {
  for (const spdlog::sink_ptr& sink : log.sinks()) {
    if (const auto* line_sink = dynamic_cast<const FilteringLineSink*>(sink.get())) {
      return line_sink;
    }
  }
  return nullptr;
}

// The logger of `target`, whose level, once logging is installed, is what the filter lets
// through for it.
std::shared_ptr<spdlog::logger> find_or_create(std::string_view target) {
  return diagnostics::named_logger(target, [](spdlog::logger& created) {
    if (const FilteringLineSink* sink = filtering_sink_of(created)) {
      created.set_level(sink->filter().level_for(created.name()));
    }
  });
}

}  // namespace

LogSettings log_settings_from(const EnvLookup& env) {
  const std::optional<std::string> no_color = env(kNoColorVariable);
  return LogSettings{.directives = env(kLogFilterVariable).value_or(""),
                     .colour = !no_color.has_value() || no_color->empty()};
}

void install_logging() {
  install_logging(log_settings_from(process_environment()), stdout);
}

void install_logging(const LogSettings& settings, std::FILE* out) {
  LogFilter filter = LogFilter::parse(settings.directives);
  const spdlog::level::level_enum most_verbose = filter.most_verbose();
  const auto sink = std::make_shared<FilteringLineSink>(std::move(filter), settings.colour, out);

  // The service logger doubles as the default logger, the template lower libraries clone:
  // its own level lets through everything some target may show, and the sink decides.
  const std::shared_ptr<spdlog::logger> service = find_or_create(kServiceTarget);
  spdlog::set_default_logger(service);
  spdlog::apply_all([&](const std::shared_ptr<spdlog::logger>& log) {
    log->sinks() = {sink};
    log->set_level(log == service ? most_verbose : sink->filter().level_for(log->name()));
  });
}

spdlog::logger& logger() {
  return logger(kServiceTarget);
}

spdlog::logger& logger(std::string_view target) {
  return *find_or_create(target);
}

}  // namespace quillon
