#include "child_process/process.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>

namespace child_process {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

Process shell(const std::string& script) {
  auto started = Process::start({.argv = {"/bin/sh", "-c", script}});
  EXPECT_TRUE(started) << started.error();
  return std::move(started.value());
}

// Everything written to `fd` until its end.
std::string read_all(int fd) {
  std::string text;
  char buffer[256];
  for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<std::size_t>(got));
  return text;
}

TEST(ProcessTest, DecodesHowTheChildEnded) {
  struct Case {
    std::string script;
    ExitStatus status;
    int shell_status;
  };
  const Case cases[] = {
      {"exit 0", {.code = 0}, 0},
      {"exit 3", {.code = 3}, 3},
      {"kill -TERM $$", {.signal = SIGTERM}, 128 + SIGTERM},
      {"kill -KILL $$", {.signal = SIGKILL}, 128 + SIGKILL},
  };
  for (const Case& c : cases) {
    Process child = shell(c.script);
    const pid_t pid = child.pid();
    EXPECT_GT(pid, 0);
    EXPECT_EQ(child.wait(), c.status) << c.script;
    EXPECT_EQ(child.wait().shell_status(), c.shell_status) << c.script;
    EXPECT_EQ(child.poll(), c.status) << c.script;
    EXPECT_EQ(child.pid(), -1) << c.script;  // collected: no signal may reach the id now
  }
}

TEST(ProcessTest, GivesTheOutputThroughPipes) {
  Process child = shell("echo out; echo err >&2");
  EXPECT_EQ(read_all(child.stdout_fd()), "out\n");
  EXPECT_EQ(read_all(child.stderr_fd()), "err\n");
  child.close_pipe(child.stdout_fd());
  EXPECT_EQ(child.stdout_fd(), -1);
  EXPECT_GE(child.stderr_fd(), 0);
  EXPECT_EQ(child.wait(), ExitStatus{.code = 0});
}

TEST(ProcessTest, WaitsNoLongerThanItsDeadline) {
  Process child = shell("exec sleep 30");
  const auto start = Clock::now();
  EXPECT_EQ(child.wait_for(50ms), std::nullopt);
  EXPECT_EQ(child.poll(), std::nullopt);
  EXPECT_GE(Clock::now() - start, 50ms);
  EXPECT_GT(child.pid(), 0);
  child.signal(SIGTERM);
  EXPECT_EQ(child.wait_for(10s), ExitStatus{.signal = SIGTERM});
}

// The signal first; SIGKILL only for a child that outlives the grace.
TEST(ProcessTest, StopsWithAGraceThenKills) {
  Process obeys = shell("exec sleep 30");
  auto start = Clock::now();
  obeys.stop(10s);
  EXPECT_LT(Clock::now() - start, 5s);
  EXPECT_EQ(obeys.poll(), ExitStatus{.signal = SIGTERM});

  Process ignores = shell("trap '' TERM; echo ready; exec sleep 30");
  char ready[6];
  ASSERT_EQ(::read(ignores.stdout_fd(), ready, sizeof ready), 6);  // SIGTERM is ignored from now
  start = Clock::now();
  ignores.stop(200ms);
  EXPECT_GE(Clock::now() - start, 200ms);
  EXPECT_EQ(ignores.poll(), ExitStatus{.signal = SIGKILL});

  Process interrupted = shell("exec sleep 30");
  interrupted.stop(10s, SIGINT);
  EXPECT_EQ(interrupted.poll(), ExitStatus{.signal = SIGINT});
}

// The grace without the wait: the SIGKILL goes once, when it is overdue, and only to a child
// that outlived the signal.
TEST(ProcessTest, PutsOffTheKillUntilTheGraceHasPassed) {
  Process ignores = shell("trap '' TERM; echo ready; exec sleep 30");
  char ready[6];
  ASSERT_EQ(::read(ignores.stdout_fd(), ready, sizeof ready), 6);  // SIGTERM is ignored from now
  const auto start = Clock::now();
  ignores.signal_then_kill(300ms);
  EXPECT_LT(Clock::now() - start, 300ms);  // nothing waited
  EXPECT_FALSE(ignores.kill_overdue());
  EXPECT_EQ(ignores.wait_for(100ms), std::nullopt);
  std::this_thread::sleep_until(start + 300ms);
  EXPECT_TRUE(ignores.kill_overdue());
  EXPECT_FALSE(ignores.kill_overdue());  // once
  EXPECT_EQ(ignores.wait(), ExitStatus{.signal = SIGKILL});

  Process obeys = shell("exec sleep 30");
  obeys.signal_then_kill(0ms, SIGINT);
  EXPECT_EQ(obeys.wait(), ExitStatus{.signal = SIGINT});
  EXPECT_FALSE(obeys.kill_overdue());  // collected: no SIGKILL may reach the id now
}

// A dropped handle leaves no child behind.
TEST(ProcessTest, EndsTheChildWithTheHandle) {
  pid_t pid = -1;
  {
    Process child = shell("exec sleep 30");
    pid = child.pid();
    Process moved = std::move(child);
    EXPECT_EQ(child.pid(), -1);
    EXPECT_EQ(moved.pid(), pid);
  }
  EXPECT_NE(::kill(pid, 0), 0);  // collected, so not even a zombie is left
}

TEST(ProcessTest, StartsOnceTheChildRunsTheProgram) {
  // Right after the start, the child's id names the program, never a copy of this test between
  // fork and exec (whose memory and open files a watcher of /proc would read as the program's).
  for (int round = 0; round < 20; ++round) {
    auto started = Process::start({.argv = {"/bin/sleep", "30"}});
    ASSERT_TRUE(started) << started.error();
    std::string exe(256, '\0');
    const std::string link = "/proc/" + std::to_string(started->pid()) + "/exe";
    const ssize_t length = ::readlink(link.c_str(), exe.data(), exe.size());
    ASSERT_GT(length, 0) << link;
    exe.resize(static_cast<std::size_t>(length));
    EXPECT_THAT(exe, testing::EndsWith("/sleep")) << "round " << round;
  }
  // A program that cannot be executed still starts, and ends with status 127.
  auto missing = Process::start({.argv = {"/nonexistent/program"}});
  ASSERT_TRUE(missing) << missing.error();
  EXPECT_EQ(missing->wait(), ExitStatus{.code = 127});
}

TEST(ProcessTest, RunsToTheEndOrGivesUp) {
  const auto ran = run_to_end({.argv = {"/bin/sh", "-c", "exit 4"}}, 10s);
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_EQ(*ran, ExitStatus{.code = 4});

  const auto late = run_to_end({.argv = {"/bin/sh", "-c", "exec sleep 30"}}, 50ms);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), "/bin/sh did not end within 50 ms");

  const auto missing = run_to_end({.argv = {}}, 50ms);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "no program to start");
}

}  // namespace
}  // namespace child_process
