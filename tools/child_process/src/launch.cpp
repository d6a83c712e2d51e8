#include "child_process/launch.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <initializer_list>

namespace child_process {
namespace {

// Pointers to the strings' text, ended by a null pointer, as exec takes them.
std::vector<char*> pointers_to(const std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (const std::string& text : texts)
    pointers.push_back(const_cast<char*>(text.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

void close_all(std::initializer_list<int> fds) {
  for (const int fd : fds) {
    if (fd >= 0) ::close(fd);
  }
}

}  // namespace

std::expected<Started, std::string> launch(const Launch& launch) {
  if (launch.argv.empty()) return std::unexpected("no program to start");
  const std::string& program = launch.argv.front();
  // Everything the child needs is made before the fork: between fork and exec a child of a
  // threaded process may only make async-signal-safe calls.
  const std::vector<char*> args = pointers_to(launch.argv);
  const std::vector<char*> env =
      launch.environment ? pointers_to(*launch.environment) : std::vector<char*>{};
  const char* directory = launch.working_directory ? launch.working_directory->c_str() : nullptr;
  int out[2] = {-1, -1};
  int err[2] = {-1, -1};
  if (launch.log_file) {
    out[1] = ::open(launch.log_file->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (out[1] < 0) {
      return std::unexpected("cannot open " + *launch.log_file + ": " + std::strerror(errno));
    }
    err[1] = out[1];
  } else if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    const int pipe_error = errno;
    close_all({out[0], out[1]});
    return std::unexpected("cannot make pipes for " + program + ": " + std::strerror(pipe_error));
  }
  // Closed in the child by its exec (or its end), which is when the start returns: until then the
  // child is a copy of the starter, and its id would show the starter's memory and files.
  int executed[2] = {-1, -1};
  if (::pipe2(executed, O_CLOEXEC) != 0) {
    const int pipe_error = errno;
    close_all({out[0], out[1], err[0], launch.log_file ? -1 : err[1]});
    return std::unexpected("cannot make a pipe for " + program + ": " + std::strerror(pipe_error));
  }
  sigset_t no_signals;
  sigemptyset(&no_signals);
  const pid_t parent = ::getpid();

  const pid_t pid = ::fork();
  if (pid == 0) {
    // Ended with its starter, whatever way the starter ends.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    if (launch.own_process_group) ::setpgid(0, 0);
    ::sigprocmask(SIG_SETMASK, &no_signals, nullptr);
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(err[1], STDERR_FILENO);
    const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null >= 0) ::dup2(null, STDIN_FILENO);
    if (directory != nullptr && ::chdir(directory) != 0) ::_exit(127);
    if (launch.environment) {
      ::execve(args[0], args.data(), env.data());
    } else {
      ::execv(args[0], args.data());
    }
    ::_exit(127);
  }
  const int fork_error = errno;
  if (launch.log_file) {
    close_all({out[1], executed[1]});
  } else {
    close_all({out[1], err[1], executed[1]});
  }
  if (pid < 0) {
    close_all({out[0], err[0], executed[0]});
    return std::unexpected("cannot start " + program + ": " + std::strerror(fork_error));
  }
  // Nothing is ever written: the read ends when the child's copy of the write end is closed.
  char none = 0;
  while (::read(executed[0], &none, 1) < 0 && errno == EINTR) {
  }
  ::close(executed[0]);
  return Started{.pid = pid, .stdout_fd = out[0], .stderr_fd = err[0]};
}

}  // namespace child_process
