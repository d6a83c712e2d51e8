// Several deposit requests at once: one cycle over a list of PDAs, each due (lookup, runner
// post, record write), against the runner stand-in and the real PocketBase server with every
// answer delayed by 10 ms, for several counts of PDAs in hand. Both run under a child devstack
// process, so this process's CPU time is the daemon side's alone. Each count gets a fresh
// collection. With --cycles K (3 or more), each count runs K cycles, the clock moved past the
// 4-hour window before each further one so that every PDA is posted again, and the heap in use and
// resident memory are reported after the second (the pool and the allocator warmed up) and after
// the last: the table's other figures are the first cycle's.
//
//   build-bench/bin/concurrency_bench [--pdas 10000] [--concurrency 1,8,64,256] [--cycles 1]
//                                     [--devstack build-bench/bin/devstack] [--journal DIR]
//
// With --journal, every answered post goes through a post journal kept under DIR (a fresh one
// for each count), as the daemon's --state-dir does.
//
// The devstack executable is looked for beside this one unless given.

#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon_side.hpp"
#include "quillon/journal/journal_writer.hpp"
#include "quillon/logging/logging.hpp"
#include "quillon/metrics/process_stats.hpp"
#include "test_support/daemon_process.hpp"

extern char** environ;

namespace {

constexpr int kLatencyMs = 10;

struct Options {
  std::size_t pdas = 10000;
  std::vector<int> concurrency{1, 8, 64, 256};
  int cycles = 1;
  std::string devstack;
  std::string journal;
};

// A fresh post journal under `root` for one count, or none without a root.
std::unique_ptr<quillon::journal::JournalWriter> journal_for(const std::string& root, int n) {
  if (root.empty()) return nullptr;
  const std::filesystem::path dir = std::filesystem::path(root) / ("in_hand_" + std::to_string(n));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  auto journal = quillon::journal::PostJournal::open(dir);
  if (!journal) {
    std::fprintf(stderr, "concurrency_bench: %s\n", journal.error().message.c_str());
    std::exit(1);
  }
  return std::make_unique<quillon::journal::JournalWriter>(std::move(*journal));
}

// The devstack child: started with free ports and the latency, stopped when dropped.
class Devstack {
 public:
  explicit Devstack(const std::string& path)
      : process_(path,
                 {"--chain-port", "0", "--runner-port", "0", "--pocketbase-port", "0",
                  "--latency-ms", std::to_string(kLatencyMs), "--superuser-email",
                  bench::kSuperuserEmail, "--superuser-password", bench::kSuperuserPassword},
                 own_environment(), std::filesystem::current_path().string()),
        // devstack prints one line per stand-in, "devstack: <name> <url>", once all listen.
        runner_(url_of(process_.wait_for_line("devstack: runner"))),
        pocketbase_(url_of(process_.wait_for_line("devstack: PocketBase"))) {
    if (runner_.empty() || pocketbase_.empty()) {
      std::fprintf(stderr, "concurrency_bench: devstack did not start\n%s",
                   process_.all_output().c_str());
      std::exit(1);
    }
  }
  ~Devstack() {
    process_.send(SIGTERM);
    process_.wait_for_exit();
  }
  Devstack(const Devstack&) = delete;
  Devstack& operator=(const Devstack&) = delete;

  const std::string& runner() const { return runner_; }
  const std::string& pocketbase() const { return pocketbase_; }

 private:
  static std::map<std::string, std::string> own_environment() {
    std::map<std::string, std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string_view text(*entry);
      const std::size_t equals = text.find('=');
      if (equals != std::string_view::npos) {
        variables.emplace(text.substr(0, equals), text.substr(equals + 1));
      }
    }
    return variables;
  }
  static std::string url_of(const std::optional<std::string>& line) {
    if (!line || !line->contains("http")) return {};
    return line->substr(line->find("http"));
  }

  test_support::DaemonProcess process_;
  std::string runner_;
  std::string pocketbase_;
};

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

long heap_in_use_kib() {
  return static_cast<long>(mallinfo2().uordblks / 1024);
}

long resident_kib() {
  const auto stats = quillon::metrics::read_process_stats();
  return stats ? static_cast<long>(stats->resident_memory_bytes / 1024) : 0;
}

struct Row {
  int concurrency;
  double seconds;
  double cpu_us_per_pda;
  std::uint64_t connections;
  std::uint64_t connections_last = 0;
  long heap_warm_kib = 0;
  long heap_last_kib = 0;
  long resident_warm_kib = 0;
  long resident_last_kib = 0;
};

}  // namespace

int main(int argc, char** argv) {
  Options options;
  options.devstack = (std::filesystem::path(argv[0]).parent_path() / "devstack").string();
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view name = argv[i];
    if (name == "--pdas") {
      options.pdas = std::strtoul(argv[i + 1], nullptr, 10);
    } else if (name == "--concurrency") {
      options.concurrency = bench::numbers(argv[i + 1]);
    } else if (name == "--cycles") {
      options.cycles = std::max(1, std::atoi(argv[i + 1]));
    } else if (name == "--devstack") {
      options.devstack = argv[i + 1];
    } else if (name == "--journal") {
      options.journal = argv[i + 1];
    } else {
      std::fprintf(stderr, "concurrency_bench: unknown option %s\n", argv[i]);
      return 2;
    }
  }
  std::FILE* null_out = std::fopen("/dev/null", "w");
  quillon::install_logging(quillon::LogSettings{}, null_out);  // errors only, nowhere

  const Devstack devstack(options.devstack);
  const std::vector<std::string> pdas = bench::made_up_pdas(options.pdas);
  std::vector<Row> rows;
  for (const int n : options.concurrency) {
    const auto journal = journal_for(options.journal, n);
    bench::DaemonSide daemon(devstack.pocketbase(), devstack.runner(),
                             "posts_at_" + std::to_string(n),
                             {.concurrency = n, .journal = journal.get()});
    const double cpu_before = cpu_seconds();
    const double seconds = daemon.cycle(pdas);
    const double cpu = cpu_seconds() - cpu_before;
    Row row{.concurrency = n,
            .seconds = seconds,
            .cpu_us_per_pda = cpu * 1e6 / static_cast<double>(pdas.size()),
            .connections = daemon.connections_opened()};
    for (int cycle = 2; cycle <= options.cycles; ++cycle) {
      daemon.move_clock_on(std::chrono::hours(5));
      daemon.cycle(pdas);
      if (cycle == 2) {
        row.heap_warm_kib = heap_in_use_kib();
        row.resident_warm_kib = resident_kib();
      }
    }
    row.heap_last_kib = heap_in_use_kib();
    row.resident_last_kib = resident_kib();
    row.connections_last = daemon.connections_opened();
    rows.push_back(row);
    std::fprintf(stderr, "concurrency %d: %.2f s\n", n, seconds);
  }

  const bool several = options.cycles > 2;
  std::printf("PDAs: %zu, every answer delayed by %d ms (3 requests per PDA), post journal: %s\n",
              pdas.size(), kLatencyMs, options.journal.empty() ? "none" : options.journal.c_str());
  std::printf("| PDAs in hand | cycle s | speed-up | daemon CPU us/PDA | connections opened |%s\n",
              several ? " after last cycle | heap KiB after 2nd | after last | resident KiB after "
                        "2nd | after last |"
                      : "");
  std::printf("|---:|---:|---:|---:|---:|%s\n", several ? "---:|---:|---:|---:|---:|" : "");
  // Speed-up over one in hand, or over the first row when one was not measured.
  double single = rows.empty() ? 0 : rows.front().seconds;
  for (const Row& row : rows) {
    if (row.concurrency == 1) single = row.seconds;
  }
  for (const Row& row : rows) {
    std::printf("| %d | %.2f | %.1fx | %.1f | %llu |", row.concurrency, row.seconds,
                single / row.seconds, row.cpu_us_per_pda,
                static_cast<unsigned long long>(row.connections));
    if (several) {
      std::printf(" %llu | %ld | %ld | %ld | %ld |",
                  static_cast<unsigned long long>(row.connections_last), row.heap_warm_kib,
                  row.heap_last_kib, row.resident_warm_kib, row.resident_last_kib);
    }
    std::printf("\n");
  }
  std::printf("connections are counted from the login on.\n");
  std::printf(
      "targets: 64 in hand at least 40x faster than 1; no more CPU per PDA at 64 than "
      "at 1\n");
  return 0;
}
