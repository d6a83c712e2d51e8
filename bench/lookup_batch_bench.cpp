// The cost of a cycle's lookups in steady state: one cycle over PDAs that were all posted less
// than 4 hours ago, so that every PDA is only looked up and skipped, against the real
// PocketBase server with every answer delayed by 10 ms, for each lookup batch and count of PDAs
// in hand. For each it reports the cycle's time, the requests that reached PocketBase during
// it, and PocketBase's own CPU time over it (user + system, from /proc/<pid>/stat of the
// server process, in clock ticks of 10 ms).
//
// The records are written once, by a cycle in which every PDA is due; each measured cycle then
// runs on the same collection with a client of its own (login and bootstrap left out of the
// figures).
//
//   build/bin/lookup_batch_bench [--pdas 10000] [--batch 1,100] [--concurrency 1,64]

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "daemon_side.hpp"
#include "devstack/pocketbase_server.hpp"
#include "devstack/runner.hpp"
#include "quillon/logging/logging.hpp"
#include "text/file.hpp"

namespace {

constexpr std::chrono::milliseconds kLatency{10};
constexpr const char* kCollection = "steady_state_posts";

// User and system CPU seconds of process `pid` so far.
double cpu_seconds_of(pid_t pid) {
  const std::string stat = text::read_file("/proc/" + std::to_string(pid) + "/stat").value_or("");
  // The fields after the command name, which is in parentheses and may hold blanks: state is
  // field 3, utime field 14 and stime field 15.
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string skipped;
  for (int field = 3; field < 14; ++field)
    fields >> skipped;
  double user = 0;
  double system = 0;
  fields >> user >> system;
  return (user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

struct Row {
  int batch;
  int concurrency;
  double seconds;
  std::size_t requests;
  double pocketbase_cpu;
  double own_cpu;
};

}  // namespace

int main(int argc, char** argv) {
  std::size_t pda_count = 10000;
  std::vector<int> batches{1, 100};
  std::vector<int> concurrencies{1, 64};
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view name = argv[i];
    if (name == "--pdas") {
      pda_count = std::strtoul(argv[i + 1], nullptr, 10);
    } else if (name == "--batch") {
      batches = bench::numbers(argv[i + 1]);
    } else if (name == "--concurrency") {
      concurrencies = bench::numbers(argv[i + 1]);
    } else {
      std::fprintf(stderr, "lookup_batch_bench: unknown option %s\n", argv[i]);
      return 2;
    }
  }
  std::FILE* null_out = std::fopen("/dev/null", "w");
  quillon::install_logging(quillon::LogSettings{}, null_out);  // errors only, nowhere

  devstack::RunnerStandIn runner;
  if (!runner.start()) return 1;
  auto started = devstack::PocketbaseServer::start({.superuser_email = bench::kSuperuserEmail,
                                                    .superuser_password = bench::kSuperuserPassword,
                                                    .latency = kLatency});
  if (!started) {
    std::fprintf(stderr, "lookup_batch_bench: %s\n", started.error().c_str());
    return 1;
  }
  devstack::PocketbaseServer& pocketbase = **started;
  const std::vector<std::string> pdas = bench::made_up_pdas(pda_count);

  {
    bench::DaemonSide writer(pocketbase.url(), runner.url(), kCollection,
                             {.concurrency = 64, .lookup_batch = 100});
    const double seconds = writer.cycle(pdas);
    std::fprintf(stderr, "records of %zu PDAs written in %.1f s\n", pdas.size(), seconds);
  }

  std::vector<Row> rows;
  for (const int batch : batches) {
    for (const int concurrency : concurrencies) {
      bench::DaemonSide daemon(pocketbase.url(), runner.url(), kCollection,
                               {.concurrency = concurrency, .lookup_batch = batch});
      const std::size_t requests_before = pocketbase.requests_through_front();
      const double cpu_before = cpu_seconds_of(pocketbase.pid());
      const double own_before = cpu_seconds_of(getpid());
      const double seconds = daemon.cycle(pdas);
      rows.push_back({.batch = batch,
                      .concurrency = concurrency,
                      .seconds = seconds,
                      .requests = pocketbase.requests_through_front() - requests_before,
                      .pocketbase_cpu = cpu_seconds_of(pocketbase.pid()) - cpu_before,
                      .own_cpu = cpu_seconds_of(getpid()) - own_before});
      std::fprintf(stderr, "batch %d, %d in hand: %.2f s\n", batch, concurrency, seconds);
    }
  }

  std::printf("PDAs: %zu, all posted within 4 hours; every PocketBase answer delayed by %lld ms\n",
              pdas.size(), static_cast<long long>(kLatency.count()));
  std::printf(
      "| lookup batch | PDAs in hand | cycle s | requests to PocketBase | PocketBase CPU s "
      "| this process's CPU s | faster than batch 1 | PocketBase CPU below batch 1 |\n");
  std::printf("|---:|---:|---:|---:|---:|---:|---:|---:|\n");
  for (const Row& row : rows) {
    const Row* single = nullptr;
    for (const Row& other : rows) {
      if (other.batch == 1 && other.concurrency == row.concurrency) single = &other;
    }
    std::printf("| %d | %d | %.2f | %zu | %.2f | %.2f |", row.batch, row.concurrency, row.seconds,
                row.requests, row.pocketbase_cpu, row.own_cpu);
    if (single != nullptr && row.batch != 1) {
      std::printf(" %.1fx | %.1fx |\n", single->seconds / row.seconds,
                  single->pocketbase_cpu / std::max(row.pocketbase_cpu, 0.01));
    } else {
      std::printf(" | |\n");
    }
  }
  std::printf(
      "targets at batch 100: at most %zu lookup requests; at least 10x faster and 5x less "
      "PocketBase CPU than batch 1 at the same count in hand\n",
      pdas.size() / 100 + 1);
  return 0;
}
