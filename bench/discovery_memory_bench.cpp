// Memory of one deposit discovery of 100,000 accounts: the peak resident size of this process
// (VmHWM) while the daemon's own discovery fetches, reads and decodes the reply, divided by the
// size of the reply body; then the resident size once the cycle's results are dropped, as while
// the daemon pauses. The chain-node stand-in runs in a child process so that its copy of the
// accounts does not count.
//
//   build-bench/bin/discovery_memory_bench [accounts]

#include <malloc.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "daemon_query.hpp"
#include "fixture.hpp"
#include "proc_status.hpp"
#include "quillon/cycle/discovery.hpp"

namespace {

struct StandIn {
  pid_t pid;
  int port;
  std::size_t body_size;
};

// Forked before this process starts any thread.
StandIn start_stand_in(std::size_t count) {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe");
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    devstack::ChainNodeStandIn node(bench::deposit_requests(count));
    auto port = node.start();
    // Built and compressed before the daemon's discovery asks: a million accounts take seconds.
    const std::size_t size =
        port ? bench::warm_up_chain_node(*port, bench::daemon_discovery_request(false)) : 0;
    const long values[2] = {port ? *port : -1, static_cast<long>(size)};
    if (write(fds[1], values, sizeof values) != sizeof values) _exit(1);
    pause();
    _exit(0);
  }
  close(fds[1]);
  long values[2] = {-1, 0};
  if (read(fds[0], values, sizeof values) != sizeof values || values[0] < 0) {
    throw std::runtime_error("stand-in did not start");
  }
  close(fds[0]);
  return {pid, static_cast<int>(values[0]), static_cast<std::size_t>(values[1])};
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t count = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100000;
  const StandIn stand_in = start_stand_in(count);
  std::size_t found = 0;
  long peak = 0;
  long before = bench::status_kib("VmRSS");
  {
    boost::asio::io_context io;
    quillon::DepositDiscovery discovery(io.get_executor(),
                                        "http://127.0.0.1:" + std::to_string(stand_in.port));
    boost::asio::co_spawn(
        io,
        [&]() -> boost::asio::awaitable<void> {
          auto pdas = co_await discovery.discover();
          if (!pdas) {
            std::fprintf(stderr, "%s\n", pdas.error().message.c_str());
            co_return;
          }
          found = pdas->size();
          peak = bench::status_kib("VmHWM");
        },
        [](std::exception_ptr error) {
          if (error) std::rethrow_exception(error);
        });
    io.run();
  }
  const long after = bench::status_kib("VmRSS");
  malloc_trim(0);
  const long trimmed = bench::status_kib("VmRSS");
  kill(stand_in.pid, SIGTERM);
  waitpid(stand_in.pid, nullptr, 0);
  if (found != count) {
    std::fprintf(stderr, "discovery found %zu of %zu accounts\n", found, count);
    return 1;
  }
  const double body_kib = static_cast<double>(stand_in.body_size) / 1024.0;
  std::printf("discovery memory: %zu accounts, reply body %.1f MiB\n", count, body_kib / 1024.0);
  std::printf("  resident before the cycle          %8.1f MiB\n", before / 1024.0);
  std::printf("  peak resident during the cycle     %8.1f MiB   ratio to body %.2f (target 1.5)\n",
              peak / 1024.0, peak / body_kib);
  std::printf("  peak less resident before          %8.1f MiB   ratio to body %.2f\n",
              (peak - before) / 1024.0, (peak - before) / body_kib);
  std::printf("  resident after the cycle           %8.1f MiB\n", after / 1024.0);
  std::printf("  after returning free heap (pause)  %8.1f MiB   (target 8)\n", trimmed / 1024.0);
  return 0;
}
