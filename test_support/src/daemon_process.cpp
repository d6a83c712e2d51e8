#include "test_support/daemon_process.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

#include "child_process/launch.hpp"

namespace test_support {
namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

DaemonProcess::DaemonProcess(const std::string& binary, const std::vector<std::string>& args,
                             const Env& env, const std::string& working_directory) {
  std::vector<std::string> argv{binary};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> environment;
  for (const auto& [name, value] : env)
    environment.push_back(name + "=" + value);
  auto started = child_process::launch(
      {.argv = argv, .environment = environment, .working_directory = working_directory});
  if (!started) throw std::runtime_error(started.error());
  pid_ = started->pid;
  stdout_fd_ = started->stdout_fd;
  stderr_fd_ = started->stderr_fd;
}

DaemonProcess::~DaemonProcess() {
  kill();
  if (stdout_fd_ >= 0) ::close(stdout_fd_);
  if (stderr_fd_ >= 0) ::close(stderr_fd_);
}

bool DaemonProcess::pump(std::chrono::milliseconds timeout) {
  pollfd fds[2] = {{stdout_fd_, POLLIN, 0}, {stderr_fd_, POLLIN, 0}};
  if (stdout_fd_ < 0 && stderr_fd_ < 0) return false;
  int ready = ::poll(fds, 2, static_cast<int>(timeout.count()));
  if (ready <= 0) return true;
  char buffer[8192];
  for (pollfd& fd : fds) {
    if (fd.fd < 0 || (fd.revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
    ssize_t got = ::read(fd.fd, buffer, sizeof buffer);
    if (got <= 0) {
      ::close(fd.fd);
      (fd.fd == stdout_fd_ ? stdout_fd_ : stderr_fd_) = -1;
      continue;
    }
    if (fd.fd == stderr_fd_) {
      stderr_text_.append(buffer, static_cast<std::size_t>(got));
      continue;
    }
    stdout_partial_.append(buffer, static_cast<std::size_t>(got));
    std::size_t end;
    while ((end = stdout_partial_.find('\n')) != std::string::npos) {
      stdout_lines_.push_back(stdout_partial_.substr(0, end));
      stdout_partial_.erase(0, end + 1);
    }
  }
  return stdout_fd_ >= 0 || stderr_fd_ >= 0;
}

std::optional<std::string> DaemonProcess::wait_for_line(const std::string& text,
                                                        std::size_t occurrence,
                                                        std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  std::size_t checked = 0;
  std::size_t seen = 0;
  for (;;) {
    for (; checked < stdout_lines_.size(); ++checked) {
      if (stdout_lines_[checked].find(text) != std::string::npos && ++seen == occurrence) {
        return stdout_lines_[checked];
      }
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return std::nullopt;
    if (!pump(left)) {
      if (checked == stdout_lines_.size()) return std::nullopt;
    }
  }
}

std::optional<int> DaemonProcess::wait_for_exit(std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  while (pump(std::chrono::milliseconds(50))) {
    if (Clock::now() > deadline) {
      kill();
      return std::nullopt;
    }
  }
  int status = 0;
  if (pid_ > 0) {
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    status_ = WIFEXITED(status) ? std::optional<int>(WEXITSTATUS(status)) : std::nullopt;
    if (WIFSIGNALED(status)) terminating_signal_ = WTERMSIG(status);
  }
  return status_;
}

void DaemonProcess::read_available() {
  for (;;) {
    const std::size_t before = stdout_lines_.size() + stdout_partial_.size() + stderr_text_.size();
    if (!pump(std::chrono::milliseconds(0))) return;
    if (stdout_lines_.size() + stdout_partial_.size() + stderr_text_.size() == before) return;
  }
}

bool DaemonProcess::ended() {
  read_available();
  return stdout_fd_ < 0 && stderr_fd_ < 0;
}

void DaemonProcess::send(int signal) const {
  if (pid_ > 0) ::kill(pid_, signal);
}

void DaemonProcess::kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  while (pump(std::chrono::milliseconds(100))) {
  }
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

std::string DaemonProcess::all_output() const {
  std::string text;
  for (const auto& line : stdout_lines_)
    text += line + "\n";
  return text + stdout_partial_ + stderr_text_;
}

}  // namespace test_support
