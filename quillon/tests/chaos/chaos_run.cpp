// The chaos run: the daemon against its real peers while faults drawn from the seed come and go
// and deposit requests open and close, then a stretch without faults, then the checker.

#include <fmt/format.h>

#include <fstream>
#include <random>

#include "checker.hpp"
#include "driver.hpp"
#include "fault_maker.hpp"

namespace quillon::chaos {
namespace {

using namespace std::chrono_literals;

constexpr int kFirstRequests = 20;
constexpr std::size_t kFewestOpen = 5;
constexpr std::size_t kMostOpen = 60;
// A fault starts on average this often.
constexpr double kMeanFaultGapSeconds = 4.0;
// Cycles the daemon must run without a fault before the checker reads the peers, and how long
// it has for them.
constexpr std::size_t kHealthyCyclesAtEnd = 2;
constexpr Millis kHealthyEndLimit = 120s;

Millis fault_gap(std::mt19937_64& rng) {
  const double seconds = std::exponential_distribution<double>(1.0 / kMeanFaultGapSeconds)(rng);
  return std::max(Millis{200}, Millis(static_cast<Millis::rep>(seconds * 1000)));
}

// Opens up to three requests and closes up to two, within the bounds.
void change_listing(OpenRequests& requests, std::mt19937_64& rng) {
  std::uniform_int_distribution<int> count(0, 3);
  for (int opened = count(rng); opened > 0 && requests.open_count() < kMostOpen; --opened)
    requests.open();
  for (int closed = count(rng) % 3; closed > 0 && requests.open_count() > kFewestOpen; --closed)
    requests.close_one(rng);
}

}  // namespace

int run_chaos(const DriverOptions& options, const std::atomic<bool>& interrupted) {
  const auto began = std::chrono::steady_clock::now();
  const bool journal = !options.state_dir_off && takes_state_dir(options.daemon);
  const RunFolder folder("chaos-" + std::to_string(options.seed));
  RunLog log(folder.fault_log());
  std::mt19937_64 rng(options.seed);
  ChaosPeers peers(
      log,
      {.email = "chaos@example.test", .password = "pw-Ch40sRunK3y", .collection = "deposit_posts"});
  OpenRequests requests(peers.chain, log, options.seed);
  for (int i = 0; i < kFirstRequests; ++i)
    requests.open();
  const std::int64_t started_unix = now_unix();
  DaemonSupervisor daemon(launch_for(peers, options.daemon, folder, journal), log);
  FaultMaker faults(peers, daemon, log, rng,
                    {.pocketbase_timeout = kPocketbaseTimeout, .runner_timeout = kRunnerTimeout});

  const Millis faults_end(static_cast<Millis::rep>(options.minutes * 60'000));
  Millis next_fault = fault_gap(rng);
  Millis next_change = 1s;
  wait_until([&] { return log.now() >= faults_end; }, faults_end + 1s, interrupted,
             [&] {
               faults.tick();
               const Millis now = log.now();
               if (now >= next_fault) {
                 faults.start_one();
                 next_fault = now + fault_gap(rng);
               }
               if (now >= next_change) {
                 change_listing(requests, rng);
                 next_change =
                     now + Millis(std::uniform_int_distribution<Millis::rep>(1000, 4000)(rng));
               }
             });
  wait_until([&] { return !faults.any_on(); }, 60s, interrupted, [&] { faults.tick(); });
  log.note("no faults from here");
  const Millis healthy_from = log.now() + 1s;
  const bool healthy_end =
      wait_until([&] { return daemon.cycles_since(healthy_from) > kHealthyCyclesAtEnd; },
                 kHealthyEndLimit, interrupted);
  daemon.stop(10s);

  const Evidence evidence = gather(peers, log, daemon, requests, journal, started_unix);
  const Verdict verdict = check(evidence);
  std::ofstream(folder.path() / "daemons.txt") << resources_by_process(verdict);
  const double took =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  fmt::print("chaos run: seed {}, {} min of faults, journal {}, {:.0f} s in all\n", options.seed,
             options.minutes, journal ? "on (--state-dir)" : "off", took);
  fmt::print("{}", report(evidence, verdict));
  if (!healthy_end)
    fmt::print("the daemon did not run {} cycles without a fault at the end\n",
               kHealthyCyclesAtEnd);
  const bool passed = verdict.passed() && healthy_end && !interrupted;
  if (passed && !options.keep) {
    folder.remove();
  } else {
    fmt::print("fault log, daemon output and figures by process: {}\n", folder.path().string());
  }
  fmt::print("{}\n", passed ? "PASS" : "FAIL");
  return passed ? 0 : 1;
}

}  // namespace quillon::chaos
