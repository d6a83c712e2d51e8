#include "quillon/logging/logging.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "fake_environment.hpp"
#include "quillon/logging/journal_stream.hpp"
#include "test_support/log_capture.hpp"

namespace quillon {
namespace {

using spdlog::level::level_enum;
using test_support::CapturedLog;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr const char* kSender = "vostra_rpc_client::http_sender";

// Installs logging into a memory stream and puts spdlog's registry back afterwards, so the
// loggers other tests use never point at a closed stream.
class InstalledLoggingTest : public ::testing::Test {
 protected:
  InstalledLoggingTest() : out_(open_memstream(&buffer_, &size_)) {
    previous_default_ = spdlog::default_logger();
    spdlog::apply_all([&](const std::shared_ptr<spdlog::logger>& log) {
      previous_.push_back(Saved{log, log->sinks(), log->level()});
    });
  }

  ~InstalledLoggingTest() override {
    std::vector<std::string> created;
    spdlog::apply_all([&](const std::shared_ptr<spdlog::logger>& log) {
      if (std::ranges::none_of(previous_, [&](const Saved& s) { return s.logger == log; })) {
        created.push_back(log->name());
      }
    });
    for (const std::string& name : created)
      spdlog::drop(name);
    spdlog::set_default_logger(previous_default_);
    for (Saved& saved : previous_) {
      saved.logger->sinks() = std::move(saved.sinks);
      saved.logger->set_level(saved.level);
      if (spdlog::get(saved.logger->name()) == nullptr) spdlog::register_logger(saved.logger);
    }
    std::fclose(out_);
    std::free(buffer_);
  }

  void install(std::string directives, bool colour = false) {
    install_logging(LogSettings{.directives = std::move(directives), .colour = colour}, out_);
  }
  void install(LogSettings settings) { install_logging(settings, out_); }

  std::string text() {
    std::fflush(out_);
    return std::string(buffer_, size_);
  }

  // The lines written so far, each checked for and stripped of its leading timestamp.
  std::vector<std::string> lines() {
    static const std::regex kTimestamp(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z )");
    std::vector<std::string> result;
    const std::string text = this->text();
    for (std::size_t start = 0; start < text.size();) {
      const std::size_t end = text.find('\n', start);
      EXPECT_NE(end, std::string::npos) << "unterminated line";
      const std::string line = text.substr(start, end - start);
      std::smatch match;
      EXPECT_TRUE(std::regex_search(line, match, kTimestamp)) << line;
      result.push_back(match.suffix());
      start = end + 1;
    }
    return result;
  }

 private:
  struct Saved {
    std::shared_ptr<spdlog::logger> logger;
    std::vector<spdlog::sink_ptr> sinks;
    level_enum level;
  };

  char* buffer_ = nullptr;
  std::size_t size_ = 0;
  std::FILE* out_;
  std::shared_ptr<spdlog::logger> previous_default_;
  std::vector<Saved> previous_;
};

TEST_F(InstalledLoggingTest, WithoutDirectivesWritesOnlyErrors) {
  install("");
  logger().info("Deposits to sweep: {}", 3);
  logger().warn("Failed to fetch deposit requests: {}", "timeout");
  logger().error("broken {}", "build");
  EXPECT_THAT(lines(), ElementsAre("ERROR quillon: broken build"));
}

TEST_F(InstalledLoggingTest, WritesServiceEventsTheDirectivesLetThrough) {
  install("info");
  logger().debug("hidden");
  logger().info("Deposits to sweep: {}", 0);
  logger().warn("Failed to read PocketBase state for {}: {}", "PDA1", "HTTP 500");
  EXPECT_THAT(lines(), ElementsAre(" INFO quillon: Deposits to sweep: 0",
                                   " WARN quillon: Failed to read PocketBase state for PDA1: "
                                   "HTTP 500"));
}

TEST_F(InstalledLoggingTest, ServiceLoggerIsTheDefaultLogger) {
  install("quillon=info");
  EXPECT_EQ(spdlog::default_logger().get(), &logger());
  spdlog::info("via {}", "spdlog");
  EXPECT_THAT(lines(), ElementsAre(" INFO quillon: via spdlog"));
}

TEST_F(InstalledLoggingTest, LoggerCreatedAfterInstallGetsItsLevelFromTheFilter) {
  install("warn,vostra_rpc_client::http_sender=debug");
  spdlog::logger& sender = logger(kSender);
  EXPECT_EQ(sender.level(), level_enum::debug);
  EXPECT_EQ(logger("quillon::pocketbase").level(), level_enum::warn);
  sender.trace("hidden");
  sender.debug("Too many requests: {} retries left", 4);
  logger().info("hidden");
  EXPECT_THAT(lines(), ElementsAre("DEBUG vostra_rpc_client::http_sender: Too many requests: 4 "
                                   "retries left"));
}

// A library below the service knows only spdlog: it clones the default logger.
TEST_F(InstalledLoggingTest, CloneOfTheDefaultLoggerFollowsTheFilterForItsOwnTarget) {
  install("quillon=debug,vostra_rpc_client=info");
  const std::shared_ptr<spdlog::logger> sender = spdlog::default_logger()->clone(kSender);
  spdlog::register_logger(sender);
  sender->debug("hidden: the sender's target allows info only");
  sender->info("shown");
  logger().debug("service debug");
  EXPECT_THAT(lines(), ElementsAre(" INFO vostra_rpc_client::http_sender: shown",
                                   "DEBUG quillon: service debug"));
}

TEST_F(InstalledLoggingTest, RetargetsLoggersThatExistedBeforeInstall) {
  spdlog::logger& early = logger("early::module");
  install("early=info");
  EXPECT_EQ(early.level(), level_enum::info);
  early.info("after install");
  EXPECT_THAT(lines(), ElementsAre(" INFO early::module: after install"));
}

TEST_F(InstalledLoggingTest, OffSilencesATarget) {
  install("trace,quillon=off");
  logger().error("hidden");
  logger("other").trace("shown");
  EXPECT_THAT(lines(), ElementsAre("TRACE other: shown"));
}

TEST_F(InstalledLoggingTest, ColourReachesTheWrittenLine) {
  install("info", /*colour=*/true);
  logger().info("x");
  EXPECT_TRUE(std::regex_match(
      text(), std::regex("\x1b\\[2m\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{6}Z\x1b\\[0m "
                         "\x1b\\[32m INFO\x1b\\[0m \x1b\\[2mquillon\x1b\\[0m: x\n")))
      << text();
}

// A single cycle's status is read from the warnings: every "Failed to …" of the service's own
// target counts, whether or not the filter writes it; nothing else does.
TEST_F(InstalledLoggingTest, CountsTheServicesFailureWarningsWhateverTheFilterShows) {
  for (const std::string directives : {"off", "", "info"}) {
    SCOPED_TRACE(directives);
    install(directives);
    EXPECT_EQ(failure_warnings(), 0u);
    logger().warn("Failed to write the post journal for {}: {}", "PDA1", "disk full");
    logger().warn("Failed to record the post of {} within 4 hours; it is due again", "PDA2");
    logger().warn("PocketBase request returned 401 Unauthorized, refreshing auth token");
    logger().info("Failed to nothing: an info line");
    logger().error("Failed to something else at error level");
    logger("quillon::cause").warn("Failed to elsewhere");
    spdlog::default_logger()->clone(kSender)->warn("Failed to deserialize");
    EXPECT_EQ(failure_warnings(), 2u);
  }
  EXPECT_THAT(lines(), ElementsAre("ERROR quillon: Failed to something else at error level",
                                   " WARN quillon: Failed to write the post journal for PDA1: "
                                   "disk full",
                                   " WARN quillon: Failed to record the post of PDA2 within 4 "
                                   "hours; it is due again",
                                   " WARN quillon: PocketBase request returned 401 Unauthorized, "
                                   "refreshing auth token",
                                   " INFO quillon: Failed to nothing: an info line",
                                   "ERROR quillon: Failed to something else at error level",
                                   " WARN quillon::cause: Failed to elsewhere",
                                   " WARN vostra_rpc_client::http_sender: Failed to deserialize"));
}

TEST_F(InstalledLoggingTest, JsonAndPrioritiesReachTheWrittenLine) {
  install(LogSettings{.directives = "info", .format = LogFormat::kJson, .priority = true});
  logger().warn("Failed to fetch deposit requests: {}", "refused\nnext");
  logger().debug("hidden");
  EXPECT_TRUE(
      std::regex_match(text(), std::regex(R"(<4>\{"timestamp":"\d{4}-\d\d-\d\dT)"
                                          R"(\d\d:\d\d:\d\d\.\d{6}Z","level":"WARN",)"
                                          R"("target":"quillon","message":"Failed to )"
                                          R"(fetch deposit requests: refused\\nnext"\}\n)")))
      << text();
}

TEST(LogSettingsTest, ReadsDirectivesAndColourFromTheEnvironment) {
  const auto settings = [](test_support::Env env) {
    return log_settings_from(test_support::lookup_in(std::move(env)));
  };
  EXPECT_EQ(settings({}).directives, "");
  EXPECT_TRUE(settings({}).colour);
  EXPECT_EQ(settings({{"QUILLON_LOG", "warn,quillon=info"}}).directives, "warn,quillon=info");
  EXPECT_TRUE(settings({{"NO_COLOR", ""}}).colour);
  EXPECT_FALSE(settings({{"NO_COLOR", "1"}}).colour);
  EXPECT_FALSE(settings({{"NO_COLOR", "0"}}).colour);
}

// systemd's "<st_dev>:<st_ino>" of the stream it gave the service as standard output.
TEST(JournalStreamTest, NamesOnlyTheStreamWhoseDeviceAndInodeItGives) {
  int journal[2];
  int other[2];
  ASSERT_EQ(::pipe(journal), 0);
  ASSERT_EQ(::pipe(other), 0);
  struct stat file{};
  ASSERT_EQ(::fstat(journal[1], &file), 0);
  const std::string device = std::to_string(file.st_dev);
  const std::string inode = std::to_string(file.st_ino);
  EXPECT_TRUE(names_journal_stream(device + ":" + inode, journal[1]));
  EXPECT_FALSE(names_journal_stream(device + ":" + inode, other[1]));
  for (const std::string& value :
       {device + ":" + std::to_string(file.st_ino + 1),
        std::to_string(file.st_dev + 1) + ":" + inode, inode + ":" + device,
        device + ":" + inode + ":0", device + ":", ":" + inode, device, " " + device + ":" + inode,
        "+" + device + ":" + inode, device + ":" + inode + " ", std::string()}) {
    EXPECT_FALSE(names_journal_stream(value, journal[1])) << value;
  }
  for (const int fd : {journal[0], journal[1], other[0], other[1]})
    ::close(fd);
  EXPECT_FALSE(names_journal_stream(device + ":" + inode, journal[1]));  // closed
}

TEST(LogCaptureTest, RecordsServiceAndListedTargetsAndRestoresThem) {
  spdlog::logger& service = logger();
  const level_enum level_before = service.level();
  const auto sinks_before = service.sinks();
  {
    test_support::LogCapture logs({kServiceTarget, kSender});
    logger().info("To sweep: {}", "PDA1");
    logger(kSender).debug("Too many requests");
    logger("not::captured").debug("elsewhere");
    logger().warn("Failed to POST sweep request: {}", "refused");
    EXPECT_THAT(logs.messages(),
                ElementsAre(CapturedLog{level_enum::info, "quillon", "To sweep: PDA1"},
                            CapturedLog{level_enum::debug, kSender, "Too many requests"},
                            CapturedLog{level_enum::warn, "quillon",
                                        "Failed to POST sweep request: refused"}));
    EXPECT_THAT(logs.lines_at(level_enum::warn),
                ElementsAre("Failed to POST sweep request: refused"));
    EXPECT_THAT(logs.lines_at(level_enum::err), IsEmpty());
  }
  EXPECT_EQ(service.level(), level_before);
  EXPECT_EQ(service.sinks(), sinks_before);
}

}  // namespace
}  // namespace quillon
