// quillon_chaos: the chaos run (--minutes, --seed) or the kill torture (--torture N) of the
// fast-cycle daemon against the devstack's peers. scripts/chaos builds and runs it.

#include <fmt/format.h>
#include <signal.h>

#include <CLI/CLI.hpp>
#include <atomic>
#include <csignal>
#include <exception>
#include <thread>

#include "driver.hpp"

namespace {

// SIGINT and SIGTERM end the run early and in order: the daemon and PocketBase are stopped and
// what was seen so far is reported. The signals are taken by a thread of their own.
std::jthread take_stop_signals(std::atomic<bool>& interrupted) {
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGTERM);
  ::pthread_sigmask(SIG_BLOCK, &stops, nullptr);
  return std::jthread([stops, &interrupted](const std::stop_token& stop) {
    const timespec poll{.tv_sec = 0, .tv_nsec = 200'000'000};
    while (!stop.stop_requested()) {
      if (::sigtimedwait(&stops, nullptr, &poll) > 0) {
        interrupted = true;
        return;
      }
    }
  });
}

}  // namespace

int main(int argc, char** argv) {
  quillon::chaos::DriverOptions options{.daemon = QUILLON_FASTCYCLE_BINARY};
  CLI::App app("Chaos run and kill torture of the daemon against its real peers", "quillon_chaos");
  app.add_option("--minutes", options.minutes, "Minutes of faults before the healthy end")
      ->check(CLI::PositiveNumber);
  app.add_option("--seed", options.seed, "Seed of the faults and the PDAs");
  app.add_flag("--state-dir-off", options.state_dir_off,
               "Leave out --state-dir even when the daemon takes it");
  app.add_option("--torture", options.torture_kills,
                 "Kill the daemon this many times between a post and its record write")
      ->check(CLI::PositiveNumber);
  app.add_option("--daemon", options.daemon, "The daemon binary");
  app.add_flag("--keep", options.keep, "Keep the run's logs after a passing run too");
  CLI11_PARSE(app, argc, argv);

  std::signal(SIGPIPE, SIG_IGN);
  std::atomic<bool> interrupted{false};
  const std::jthread signals = take_stop_signals(interrupted);
  try {
    return options.torture_kills > 0 ? quillon::chaos::run_torture(options, interrupted)
                                     : quillon::chaos::run_chaos(options, interrupted);
  } catch (const std::exception& error) {
    fmt::print(stderr, "quillon_chaos: {}\n", error.what());
    return 2;
  }
}
