#include "driver.hpp"

#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <thread>

#include "devstack/logged_child.hpp"
#include "text/file.hpp"

namespace quillon::chaos {

bool takes_state_dir(const std::string& daemon) {
  const std::filesystem::path help = std::filesystem::temp_directory_path() /
                                     ("quillon-chaos-help-" + std::to_string(::getpid()) + ".txt");
  auto ran = devstack::run_to_end({daemon, "--help"}, help.string(), std::chrono::seconds(10));
  const std::string text = text::read_file(help).value_or("");
  std::filesystem::remove(help);
  if (!ran) throw std::runtime_error(ran.error());
  return text.contains("--state-dir");
}

RunFolder::RunFolder(const std::string& name) {
  std::string pattern = std::filesystem::temp_directory_path() / ("quillon-" + name + "-XXXXXX");
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make " + pattern);
  path_ = pattern;
  std::filesystem::create_directories(state());
}

void RunFolder::remove() const {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

DaemonLaunch launch_for(const ChaosPeers& peers, const std::string& daemon, const RunFolder& folder,
                        bool journal) {
  const auto whole_seconds = [](Millis limit) {
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count());
  };
  std::vector<std::string> args{"--concurrency",        "8",
                                "--lookup-batch",       "5",
                                "--pocketbase-timeout", whole_seconds(kPocketbaseTimeout),
                                "--runner-timeout",     whole_seconds(kRunnerTimeout)};
  if (journal) args.insert(args.end(), {"--state-dir", folder.state().string()});
  return {.binary = daemon,
          .args = std::move(args),
          .env = peers.environment(),
          .work_dir = folder.path(),
          .output = folder.output()};
}

std::int64_t now_unix() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

Evidence gather(const ChaosPeers& peers, const RunLog& log, const DaemonSupervisor& daemon,
                const OpenRequests& requests, bool journal, std::int64_t started_unix) {
  Evidence evidence{.journal = journal, .started_unix = started_unix, .ended_unix = now_unix()};
  for (const devstack::RunnerPost& post : peers.runner.posts()) {
    evidence.receipts.push_back({.pda = post.pda,
                                 .at = log.since_start(post.received),
                                 .key = post.key.value_or(""),
                                 .executed = post.handling == devstack::RunnerHandling::kExecuted});
  }
  evidence.records = peers.records();
  log.fill(evidence);
  evidence.ends = daemon.ends();
  evidence.daemons = daemon.runs();
  evidence.listings = requests.listings();
  return evidence;
}

bool wait_until(const std::function<bool()>& done, Millis timeout,
                const std::atomic<bool>& interrupted, const std::function<void()>& tick) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (interrupted || std::chrono::steady_clock::now() > deadline) return false;
    if (tick) tick();
    std::this_thread::sleep_for(Millis{20});
  }
  return true;
}

}  // namespace quillon::chaos
