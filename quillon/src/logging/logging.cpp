#include "quillon/logging/logging.hpp"

#include <spdlog/details/log_msg.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <utility>

#include "diagnostics/named_logger.hpp"
#include "quillon/logging/journal_stream.hpp"
#include "quillon/logging/log_line.hpp"

namespace quillon {
namespace {

constexpr std::string_view kFailurePrefix = "Failed to ";

// Writes the lines the filter lets through for their target. The filter is decided here
// rather than by each logger's level because loggers of lower libraries are clones of the
// default logger and do not know the directives. Counts the service's "Failed to …" warnings
// before the filter, so that a single cycle's status does not depend on what is shown.
class FilteringLineSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  FilteringLineSink(LogFilter filter, LineStyle style, std::FILE* out)
      : spdlog::sinks::base_sink<std::mutex>(std::make_unique<LogLineFormatter>(style)),
        filter_(std::move(filter)),
        out_(out) {}

  [[nodiscard]] const LogFilter& filter() const { return filter_; }
  [[nodiscard]] std::uint64_t failure_warnings() const { return failure_warnings_.load(); }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    const std::string_view target(msg.logger_name.data(), msg.logger_name.size());
    const std::string_view message(msg.payload.data(), msg.payload.size());
    if (msg.level == spdlog::level::warn && target == kServiceTarget &&
        message.starts_with(kFailurePrefix)) {
      failure_warnings_.fetch_add(1);
    }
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
  std::atomic<std::uint64_t> failure_warnings_{0};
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

void install_logging(LogFormat format) {
  const EnvLookup env = process_environment();
  LogSettings settings = log_settings_from(env);
  settings.format = format;
  const std::optional<std::string> journal_stream = env(kJournalStreamVariable);
  settings.priority = journal_stream && names_journal_stream(*journal_stream, STDOUT_FILENO);
  install_logging(settings, stdout);
}

void install_logging(const LogSettings& settings, std::FILE* out) {
  LogFilter filter = LogFilter::parse(settings.directives);
  // The service logger doubles as the default logger, the template lower libraries clone:
  // its own level lets through everything some target may show, and the warnings the sink
  // counts; the sink decides what is written.
  const spdlog::level::level_enum service_level =
      std::min(filter.most_verbose(), spdlog::level::warn);
  const auto sink = std::make_shared<FilteringLineSink>(
      std::move(filter),
      LineStyle{
          .format = settings.format, .colour = settings.colour, .priority = settings.priority},
      out);

  const std::shared_ptr<spdlog::logger> service = find_or_create(kServiceTarget);
  spdlog::set_default_logger(service);
  spdlog::apply_all([&](const std::shared_ptr<spdlog::logger>& log) {
    log->sinks() = {sink};
    log->set_level(log == service ? service_level : sink->filter().level_for(log->name()));
  });
}

std::uint64_t failure_warnings() {
  const FilteringLineSink* sink = filtering_sink_of(*spdlog::default_logger());
  return sink != nullptr ? sink->failure_warnings() : 0;
}

spdlog::logger& logger() {
  return logger(kServiceTarget);
}

spdlog::logger& logger(std::string_view target) {
  return *find_or_create(target);
}

}  // namespace quillon
