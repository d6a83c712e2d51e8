// The kill torture, in two kinds of rounds taken in turns. In the first, every record write is
// held at PocketBase's proxy for a moment, and the daemon is killed as the write of a PDA it has
// just posted arrives there, after the runner's answer reached the daemon and before the write
// reached the store: a post the daemon kept through the kill is not repeated. In the second, the
// runner holds its answer for a moment and the daemon is killed while it does: the post got no
// answer, so it is repeated, and with the key of its first attempt when the daemon kept that
// key through the kill. After each kill the daemon starts again on the same state folder and runs
// a whole cycle; then a new request opens for the next kill.

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <optional>

#include "checker.hpp"
#include "driver.hpp"

namespace quillon::chaos {
namespace {

using namespace std::chrono_literals;

constexpr Millis kWriteHold = 100ms;
// Long enough for the driver to see the receipt and kill the daemon, well within the daemon's
// time limit.
constexpr Millis kRunnerHold = 300ms;
constexpr Millis kRoundLimit = 60s;
constexpr Millis kRestartAfter = 200ms;

// The kill waiting for the write of one PDA.
class KillOnWrite {
 public:
  KillOnWrite(DaemonSupervisor& daemon, RunLog& log) : daemon_(daemon), log_(log) {}

  void arm(const std::string& pda) {
    std::lock_guard lock(mutex_);
    target_ = pda;
  }
  [[nodiscard]] bool armed() const {
    std::lock_guard lock(mutex_);
    return !target_.empty();
  }
  [[nodiscard]] Millis last_kill() const {
    std::lock_guard lock(mutex_);
    return last_kill_;
  }

  // From PocketBase's proxy, as the write of `pda` arrives and before its hold.
  void write_arrived(const std::string& pda) {
    std::lock_guard lock(mutex_);
    if (target_.empty() || pda != target_) return;
    // The proxy notes the runner's answer a moment after writing it; the daemon may be quicker.
    const bool answered = wait_until([&] { return log_.answered(pda); }, 100ms, never_);
    daemon_.kill(kRestartAfter);
    last_kill_ = log_.now();
    log_.end(log_.begin("daemon.sigkill",
                        "write of " + pda + (answered ? " held" : " held, answer not yet noted")));
    target_.clear();
  }

 private:
  DaemonSupervisor& daemon_;
  RunLog& log_;
  const std::atomic<bool> never_{false};
  mutable std::mutex mutex_;
  std::string target_;
  Millis last_kill_{0};
};

struct TortureResult {
  int kills = 0;
  int kills_at_runner = 0;
  TortureCount count;
  double seconds = 0;
};

// Kills the daemon once the runner has received `pda`, which it holds for a moment; the time of
// the kill, or none when the post did not come within the round's limit.
std::optional<Millis> kill_while_runner_holds(ChaosPeers& peers, DaemonSupervisor& daemon,
                                              RunLog& log, const std::string& pda,
                                              const std::atomic<bool>& interrupted) {
  const auto received = [&] {
    return std::ranges::any_of(peers.runner.posts(),
                               [&](const devstack::RunnerPost& post) { return post.pda == pda; });
  };
  if (!wait_until(received, kRoundLimit, interrupted)) return std::nullopt;
  daemon.kill(kRestartAfter);
  const Millis killed = log.now();
  log.end(log.begin("daemon.sigkill", "while the runner holds " + pda));
  return killed;
}

TortureResult torture(const DriverOptions& options, bool journal,
                      const std::atomic<bool>& interrupted) {
  const auto began = std::chrono::steady_clock::now();
  const RunFolder folder(std::string("torture-") + (journal ? "journal" : "no-journal"));
  RunLog log(folder.fault_log());
  ChaosPeers peers(log, {.email = "torture@example.test",
                         .password = "pw-T0rtur3Kill",
                         .collection = "deposit_posts"});
  for (const char* method : {"POST", "PATCH"}) {
    peers.pocketbase_proxy->arm({.label = "pocketbase.held_write",
                                 .method = method,
                                 .path = peers.records_path(),
                                 .until = std::chrono::steady_clock::time_point::max(),
                                 .hold = kWriteHold});
  }
  OpenRequests requests(peers.chain, log, options.seed);
  requests.open();
  const std::int64_t started_unix = now_unix();
  DaemonSupervisor daemon(launch_for(peers, options.daemon, folder, journal), log);
  KillOnWrite kill(daemon, log);
  peers.on_record_write([&kill](const std::string& pda) { kill.write_arrived(pda); });

  TortureResult result;
  bool on_time =
      wait_until([&] { return daemon.cycles_since(0ms) >= 2; }, kRoundLimit, interrupted);
  while (on_time && result.kills < options.torture_kills) {
    Millis killed{0};
    if (result.kills % 2 == 1) {
      peers.runner.script({.delay = kRunnerHold});
      const std::optional<Millis> at =
          kill_while_runner_holds(peers, daemon, log, requests.open(), interrupted);
      peers.runner.script({});  // the held post keeps its hold; the next ones are answered at once
      on_time = at.has_value();
      if (!on_time) break;
      killed = *at;
      ++result.kills_at_runner;
    } else {
      kill.arm(requests.open());
      on_time = wait_until([&] { return !kill.armed(); }, kRoundLimit, interrupted);
      if (!on_time) break;
      killed = kill.last_kill();
    }
    ++result.kills;
    // A whole cycle of the new process.
    on_time =
        wait_until([&] { return daemon.cycles_since(killed) >= 2; }, kRoundLimit, interrupted);
  }
  if (!on_time && !interrupted) fmt::print("torture: a round did not end within its limit\n");
  daemon.stop(10s);
  peers.on_record_write({});
  result.count = count_torture(gather(peers, log, daemon, requests, journal, started_unix));
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  if (options.keep || !on_time)
    fmt::print("torture logs: {}\n", folder.path().string());
  else
    folder.remove();
  return result;
}

}  // namespace

int run_torture(const DriverOptions& options, const std::atomic<bool>& interrupted) {
  std::vector<bool> journals{false};
  if (options.state_dir_off) {
    fmt::print("torture: without --state-dir only, as asked\n");
  } else if (takes_state_dir(options.daemon)) {
    journals.push_back(true);
  } else {
    fmt::print("torture: the daemon has no --state-dir; without it only\n");
  }
  bool passed = true;
  for (bool journal : journals) {
    const TortureResult result = torture(options, journal, interrupted);
    const TortureCount& count = result.count;
    fmt::print(
        "torture, {:<17} {} kills ({} while the runner held the post), {} posts, {} repeats ({} "
        "with the first attempt's key), {} doubled effects, {} unrecorded ({:.0f} s)\n",
        journal ? "with --state-dir:" : "without journal:", result.kills, result.kills_at_runner,
        count.posts, count.repeats, count.repeats_with_first_key, count.doubled_effects,
        count.unrecorded, result.seconds);
    // With the journal, a post the runner answered is not repeated, and one it held through the
    // kill is repeated with its key and not executed again.
    passed = passed && result.kills == options.torture_kills &&
             (!journal || (count.repeats == count.repeats_with_first_key &&
                           count.repeats <= static_cast<std::size_t>(result.kills_at_runner) &&
                           count.doubled_effects == 0 && count.unrecorded == 0));
  }
  return passed ? 0 : 1;
}

}  // namespace quillon::chaos
