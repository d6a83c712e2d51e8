#include "devstack/child_process.hpp"

#include <signal.h>
#include <sys/wait.h>

#include <thread>
#include <utility>

#include "child_process/launch.hpp"

namespace devstack {
namespace {

using Clock = std::chrono::steady_clock;

int status_of(int wait_status) {
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  return 128 + WTERMSIG(wait_status);
}

}  // namespace

std::expected<ChildProcess, std::string> ChildProcess::start(const std::vector<std::string>& argv,
                                                             const std::string& log_file) {
  auto started =
      child_process::launch({.argv = argv, .log_file = log_file, .own_process_group = true});
  if (!started) return std::unexpected(std::move(started.error()));
  return ChildProcess(started->pid);
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), status_(std::exchange(other.status_, std::nullopt)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    stop();
    pid_ = std::exchange(other.pid_, -1);
    status_ = std::exchange(other.status_, std::nullopt);
  }
  return *this;
}

ChildProcess::~ChildProcess() {
  stop();
}

std::optional<int> ChildProcess::exited() {
  if (status_ || pid_ < 0) return status_;
  int wait_status = 0;
  if (::waitpid(pid_, &wait_status, WNOHANG) == pid_) status_ = status_of(wait_status);
  return status_;
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!exited() && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return status_;
}

void ChildProcess::stop(std::chrono::milliseconds grace) {
  if (pid_ < 0 || exited()) return;
  ::kill(pid_, SIGTERM);
  if (wait(grace)) return;
  ::kill(pid_, SIGKILL);
  int wait_status = 0;
  if (::waitpid(pid_, &wait_status, 0) == pid_) status_ = status_of(wait_status);
}

std::expected<int, std::string> run_to_end(const std::vector<std::string>& argv,
                                           const std::string& log_file,
                                           std::chrono::milliseconds timeout) {
  auto child = ChildProcess::start(argv, log_file);
  if (!child) return std::unexpected(std::move(child.error()));
  if (auto status = child->wait(timeout)) return *status;
  child->stop();
  return std::unexpected(argv[0] + " did not end within " + std::to_string(timeout.count()) +
                         " ms");
}

}  // namespace devstack
