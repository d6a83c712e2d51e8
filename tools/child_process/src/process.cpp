#include "child_process/process.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#include <utility>

namespace child_process {
namespace {

using Clock = std::chrono::steady_clock;

// How often wait_for looks whether the child has ended.
constexpr std::chrono::milliseconds kWaitTick{5};

}  // namespace

ExitStatus ExitStatus::decode(int wait_status) {
  if (WIFEXITED(wait_status)) return {.code = WEXITSTATUS(wait_status)};
  return {.signal = WTERMSIG(wait_status)};
}

int ExitStatus::shell_status() const {
  return code ? *code : 128 + signal.value_or(0);
}

std::expected<Process, std::string> Process::start(const Launch& launch) {
  auto started = child_process::launch(launch);
  if (!started) return std::unexpected(std::move(started.error()));
  return Process(*started);
}

Process::Process(Process&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      stdout_fd_(std::exchange(other.stdout_fd_, -1)),
      stderr_fd_(std::exchange(other.stderr_fd_, -1)),
      status_(std::exchange(other.status_, std::nullopt)),
      kill_at_(std::exchange(other.kill_at_, std::nullopt)) {}

Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    release();
    pid_ = std::exchange(other.pid_, -1);
    stdout_fd_ = std::exchange(other.stdout_fd_, -1);
    stderr_fd_ = std::exchange(other.stderr_fd_, -1);
    status_ = std::exchange(other.status_, std::nullopt);
    kill_at_ = std::exchange(other.kill_at_, std::nullopt);
  }
  return *this;
}

Process::~Process() {
  release();
}

void Process::release() {
  stop();
  close_pipe(stdout_fd_);
  close_pipe(stderr_fd_);
}

void Process::close_pipe(int fd) {
  if (fd < 0) return;
  if (fd == stdout_fd_) stdout_fd_ = -1;
  if (fd == stderr_fd_) stderr_fd_ = -1;
  ::close(fd);
}

std::optional<ExitStatus> Process::poll() {
  if (status_ || pid_ < 0) return status_;
  int wait_status = 0;
  if (::waitpid(pid_, &wait_status, WNOHANG) == pid_) status_ = ExitStatus::decode(wait_status);
  return status_;
}

std::optional<ExitStatus> Process::wait_for(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!poll() && Clock::now() < deadline) {
    std::this_thread::sleep_for(kWaitTick);
  }
  return status_;
}

ExitStatus Process::wait() {
  if (status_ || pid_ < 0) return status_.value_or(ExitStatus{});
  int wait_status = 0;
  while (::waitpid(pid_, &wait_status, 0) != pid_) {
    if (errno != EINTR) return ExitStatus{};
  }
  status_ = ExitStatus::decode(wait_status);
  return *status_;
}

void Process::signal(int signal) const {
  if (pid() > 0) ::kill(pid_, signal);
}

void Process::stop(std::chrono::milliseconds grace, int signal) {
  if (pid_ < 0 || poll()) return;
  this->signal(signal);
  if (wait_for(grace)) return;
  kill();
}

void Process::signal_then_kill(std::chrono::milliseconds grace, int signal) {
  if (pid() < 0) return;
  this->signal(signal);
  kill_at_ = Clock::now() + grace;
}

bool Process::kill_overdue() {
  if (!kill_at_ || Clock::now() < *kill_at_ || pid() < 0) return false;
  kill_at_.reset();
  signal(SIGKILL);
  return true;
}

void Process::kill() {
  if (pid_ < 0 || poll()) return;
  signal(SIGKILL);
  wait();
}

std::expected<ExitStatus, std::string> run_to_end(const Launch& launch,
                                                  std::chrono::milliseconds timeout) {
  auto child = Process::start(launch);
  if (!child) return std::unexpected(std::move(child.error()));
  if (auto status = child->wait_for(timeout)) return *status;
  child->stop();
  return std::unexpected(launch.argv.front() + " did not end within " +
                         std::to_string(timeout.count()) + " ms");
}

}  // namespace child_process
