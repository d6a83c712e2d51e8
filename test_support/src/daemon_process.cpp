#include "test_support/daemon_process.hpp"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <stdexcept>
#include <utility>

namespace test_support {
namespace {

using Clock = std::chrono::steady_clock;

child_process::Process start(const std::string& binary, const std::vector<std::string>& args,
                             const Env& env, const std::string& working_directory) {
  std::vector<std::string> argv{binary};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> environment;
  for (const auto& [name, value] : env)
    environment.push_back(name + "=" + value);
  auto started = child_process::Process::start(
      {.argv = argv, .environment = environment, .working_directory = working_directory});
  if (!started) throw std::runtime_error(started.error());
  return std::move(*started);
}

}  // namespace

DaemonProcess::DaemonProcess(const std::string& binary, const std::vector<std::string>& args,
                             const Env& env, const std::string& working_directory)
    : process_(start(binary, args, env, working_directory)) {}

DaemonProcess::~DaemonProcess() {
  kill();
}

bool DaemonProcess::pump(std::chrono::milliseconds timeout) {
  const int stdout_fd = process_.stdout_fd();
  const int stderr_fd = process_.stderr_fd();
  pollfd fds[2] = {{stdout_fd, POLLIN, 0}, {stderr_fd, POLLIN, 0}};
  if (stdout_fd < 0 && stderr_fd < 0) return false;
  int ready = ::poll(fds, 2, static_cast<int>(timeout.count()));
  if (ready <= 0) return true;
  char buffer[8192];
  for (pollfd& fd : fds) {
    if (fd.fd < 0 || (fd.revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
    ssize_t got = ::read(fd.fd, buffer, sizeof buffer);
    if (got <= 0) {
      process_.close_pipe(fd.fd);
      continue;
    }
    if (fd.fd == stderr_fd) {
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
  return process_.stdout_fd() >= 0 || process_.stderr_fd() >= 0;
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
  if (process_.pid() > 0) {
    const child_process::ExitStatus ended = process_.wait();
    status_ = ended.code;
    terminating_signal_ = ended.signal;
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
  return process_.stdout_fd() < 0 && process_.stderr_fd() < 0;
}

void DaemonProcess::send(int signal) const {
  process_.signal(signal);
}

void DaemonProcess::send_then_kill(std::chrono::milliseconds grace, int signal) {
  process_.signal_then_kill(grace, signal);
}

bool DaemonProcess::kill_overdue() {
  return process_.kill_overdue();
}

void DaemonProcess::kill() {
  if (process_.pid() <= 0) return;
  process_.signal(SIGKILL);
  while (pump(std::chrono::milliseconds(100))) {
  }
  process_.kill();
}

std::string DaemonProcess::all_output() const {
  std::string text;
  for (const auto& line : stdout_lines_)
    text += line + "\n";
  return text + stdout_partial_ + stderr_text_;
}

}  // namespace test_support
