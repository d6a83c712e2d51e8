#include "devstack/child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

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
  if (argv.empty()) return std::unexpected("no program to start");
  // Everything the child needs is made before the fork: between fork and exec a child of a
  // threaded process may only make async-signal-safe calls.
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& arg : argv)
    args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  const int log = ::open(log_file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (log < 0) return std::unexpected("cannot open " + log_file + ": " + std::strerror(errno));
  sigset_t no_signals;
  sigemptyset(&no_signals);
  const pid_t parent = ::getpid();

  const pid_t pid = ::fork();
  if (pid == 0) {
    // Ended with its parent, whatever way the parent ends.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    // Its own process group: a terminal's Ctrl-C reaches the devstack, which then stops it.
    ::setpgid(0, 0);
    // The devstack blocks the stop signals to wait for them; the child must still receive them.
    ::sigprocmask(SIG_SETMASK, &no_signals, nullptr);
    ::dup2(log, STDOUT_FILENO);
    ::dup2(log, STDERR_FILENO);
    const int null = ::open("/dev/null", O_RDONLY);
    if (null >= 0) ::dup2(null, STDIN_FILENO);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  const int fork_error = errno;
  ::close(log);
  if (pid < 0) return std::unexpected("cannot start " + argv[0] + ": " + std::strerror(fork_error));
  return ChildProcess(pid);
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
