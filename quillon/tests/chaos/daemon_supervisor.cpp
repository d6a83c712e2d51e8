#include "daemon_supervisor.hpp"

#include <signal.h>

#include <algorithm>
#include <array>
#include <exception>
#include <string_view>

#include "quillon/metrics/process_stats.hpp"

namespace quillon::chaos {
namespace {

constexpr Millis kTick{20};
constexpr Millis kSampleEvery{500};
// A process that could not be started is tried again this much later.
constexpr Millis kRetryStart{1000};
// A process that ended by itself is started again this much later, as by a service manager.
constexpr Millis kRestartAfterExit{500};

// The lines that mark the start of a cycle: its listing, or the failure to get one.
constexpr std::array<std::string_view, 2> kCycleStarts{"Deposits to sweep: ",
                                                       "Failed to fetch deposit requests"};

}  // namespace

DaemonSupervisor::DaemonSupervisor(DaemonLaunch launch, const RunLog& clock)
    : launch_(std::move(launch)), clock_(clock), output_(launch_.output, std::ios::app) {
  launch_process();
  thread_ = std::jthread([this](const std::stop_token& stop) { supervise(stop); });
}

DaemonSupervisor::~DaemonSupervisor() {
  thread_ = {};  // joined before the process goes
}

void DaemonSupervisor::launch_process() {
  // Under the lock, so that stop() either comes first and no process starts, or finds it.
  std::lock_guard lock(mutex_);
  if (stopping_ || clock_.now() < restart_at_) return;
  try {
    process_ = std::make_unique<test_support::DaemonProcess>(
        launch_.binary, launch_.args, launch_.env, launch_.work_dir.string());
  } catch (const std::exception& error) {
    output_ << "-- cannot start the daemon: " << error.what() << std::endl;
    restart_at_ = clock_.now() + kRetryStart;
    return;
  }
  lines_read_ = 0;
  next_sample_ = Millis{0};
  pid_ = process_->pid();
  killed_ = false;
  terminated_ = false;
  runs_.push_back({.started = clock_.now()});
}

void DaemonSupervisor::supervise(const std::stop_token& stop) {
  while (!stop.stop_requested()) {
    std::this_thread::sleep_for(kTick);
    const Millis now = clock_.now();
    if (!process_) {
      launch_process();
      continue;
    }
    const bool ended = process_->ended();
    read_output();
    if (ended) {
      collect();
      continue;
    }
    {
      std::lock_guard lock(mutex_);
      if (!killed_ && process_->kill_overdue()) {
        killed_ = true;
        ends_.push_back({.at = clock_.now(), .how = Ending::kKill});
      }
    }
    if (now >= next_sample_) {
      sample();
      next_sample_ = now + kSampleEvery;
    }
  }
}

void DaemonSupervisor::read_output() {
  const std::vector<std::string>& lines = process_->stdout_lines();
  if (lines_read_ == lines.size()) return;
  for (; lines_read_ < lines.size(); ++lines_read_) {
    const std::string& line = lines[lines_read_];
    output_ << line << '\n';
    if (std::ranges::any_of(kCycleStarts,
                            [&](std::string_view start) { return line.contains(start); })) {
      std::lock_guard lock(mutex_);
      runs_.back().cycles.push_back(clock_.now());
    }
  }
  output_.flush();
}

void DaemonSupervisor::collect() {
  {
    // No signal may reach the process's id once it has been collected.
    std::lock_guard lock(mutex_);
    pid_ = -1;
  }
  process_->wait_for_exit();
  output_ << process_->stderr_text();
  const bool signalled = process_->terminating_signal().has_value();
  process_.reset();
  std::lock_guard lock(mutex_);
  const Millis now = clock_.now();
  if (!killed_) {
    const Ending how = terminated_ ? Ending::kTerm : signalled ? Ending::kCrash : Ending::kExit;
    ends_.push_back({.at = now, .how = how});
    if (how == Ending::kCrash) output_ << "-- the daemon crashed" << std::endl;
    if (how != Ending::kTerm) restart_after_ = kRestartAfterExit;
  }
  restart_at_ = now + restart_after_;
  restart_after_ = Millis{0};
}

void DaemonSupervisor::sample() {
  pid_t pid = -1;
  {
    std::lock_guard lock(mutex_);
    pid = pid_;
  }
  auto stats = metrics::read_process_stats(std::to_string(pid));
  if (!stats) return;
  std::lock_guard lock(mutex_);
  runs_.back().samples.push_back(
      {.at = clock_.now(), .rss_kib = stats->resident_memory_bytes / 1024, .fds = stats->open_fds});
}

bool DaemonSupervisor::kill(Millis restart_after) {
  std::lock_guard lock(mutex_);
  if (pid_ <= 0 || killed_) return false;
  process_->send(SIGKILL);
  killed_ = true;
  restart_after_ = restart_after;
  ends_.push_back({.at = clock_.now(), .how = Ending::kKill});
  return true;
}

bool DaemonSupervisor::terminate(Millis grace, Millis restart_after) {
  std::lock_guard lock(mutex_);
  if (pid_ <= 0 || killed_ || terminated_) return false;
  process_->send_then_kill(grace);
  terminated_ = true;
  restart_after_ = restart_after;
  return true;
}

void DaemonSupervisor::stop(Millis grace) {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  terminate(grace, Millis{0});
  while (running())
    std::this_thread::sleep_for(kTick);
}

std::size_t DaemonSupervisor::cycles_since(Millis since) const {
  std::lock_guard lock(mutex_);
  if (pid_ <= 0 || runs_.empty()) return 0;
  return static_cast<std::size_t>(
      std::ranges::count_if(runs_.back().cycles, [&](Millis at) { return at >= since; }));
}

std::vector<DaemonEnd> DaemonSupervisor::ends() const {
  std::lock_guard lock(mutex_);
  return ends_;
}

std::vector<DaemonRun> DaemonSupervisor::runs() const {
  std::lock_guard lock(mutex_);
  return runs_;
}

bool DaemonSupervisor::running() const {
  std::lock_guard lock(mutex_);
  return pid_ > 0;
}

}  // namespace quillon::chaos
