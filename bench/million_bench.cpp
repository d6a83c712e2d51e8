// A million open deposit requests on one machine: the daemon binary against the chain-node
// stand-in serving 1,000,000 of them (seeded keys, 300 data bytes each), the real PocketBase
// holding a post record for each, and the runner stand-in answering in 10 ms.
//
// Steady cycle: every record posted a minute before the run, so the cycle skips every PDA. Each
// row runs a daemon of its own until its first cycle is done and reports the cycle's time (from
// the discovery request to the last decision, as the daemon's metrics give it), the discovery's
// share of it, the requests that reached PocketBase (through a counting front) from the daemon's
// start on, PocketBase's CPU and the daemon's CPU over the same time, the daemon's peak resident
// size, and the 1-minute load average of the machine at the end.
//
// First cycle: a collection without records, so every PDA is due; a daemon runs for
// --first-seconds after its first post, and the posts per second over that time are reported
// with the CPU each process used, which tells what bounds them.
//
// Window check: the records posted within 4 hours read alone (the daemon's own reader, in this
// process), with and without an index on last_posted_unix, over the steady collection and over
// one where only --recent-share of the records is recent.
//
// The chain-node stand-in builds and compresses each answer once, before the rows, and serves the
// daemons' requests of the same text from what it kept: the rows time the daemon and PocketBase.
//
// The records are seeded into the stopped server's database with its own schema
// (tools/seed_post_records.py); --pocketbase-dir keeps that database for the next run, whose
// seeding then only sets the times again.
//
//   build-bench/bin/million_bench [--pdas 1000000] [--rows addresses:recent,full:batch,...]
//       [--concurrency 64] [--batch 67] [--first-seconds 0] [--first-concurrency 256]
//       [--window-check 0] [--recent-share 0.01] [--pocketbase-dir DIR] [--quillon PATH]
//
// A row is <data>:<reads>[:<K/N>]: data "full" or "addresses" (--addresses-only), reads
// "recent" (--recent-records) or "batch" (batched lookups only), and a shard of its own.

#include <httplib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/json.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "daemon_query.hpp"
#include "daemon_side.hpp"
#include "devstack/forwarding_front.hpp"
#include "devstack/logged_child.hpp"
#include "devstack/pocketbase_server.hpp"
#include "devstack/runner.hpp"
#include "fixture.hpp"
#include "proc_status.hpp"
#include "quillon/logging/logging.hpp"
#include "quillon/metrics/process_stats.hpp"
#include "quillon/pocketbase/post_store.hpp"
#include "test_support/fake_server.hpp"
#include "text/file.hpp"

namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kRunnerLatency{10};
constexpr const char* kSteadyCollection = "million_posts";
constexpr const char* kSparseCollection = "million_posts_sparse";
constexpr const char* kFirstCollection = "million_first_cycle";
constexpr std::chrono::minutes kCycleLimit{40};
constexpr std::int64_t kFiveHours = 5 * 3600;

struct Options {
  std::size_t pdas = 1'000'000;
  std::vector<std::string> rows;
  int concurrency = 64;
  int batch = 67;
  int first_seconds = 0;
  int first_concurrency = 256;
  bool window_check = false;
  double recent_share = 0.01;
  std::string pocketbase_dir;
  std::string quillon;
  std::string seeder;
};

std::int64_t now_unix() {
  return static_cast<std::int64_t>(std::time(nullptr));
}

double cpu_of(pid_t pid) {
  auto stats = quillon::metrics::read_process_stats(std::to_string(pid));
  return stats ? stats->cpu_seconds : 0;
}

double own_cpu() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

std::string load_average() {
  std::ifstream file("/proc/loadavg");
  std::string one;
  file >> one;
  return one;
}

std::vector<std::string> split(std::string_view text, char separator) {
  std::vector<std::string> pieces;
  std::istringstream stream{std::string(text)};
  for (std::string part; std::getline(stream, part, separator);) {
    if (!part.empty()) pieces.push_back(part);
  }
  return pieces;
}

[[noreturn]] void give_up(const std::string& why) {
  std::fprintf(stderr, "million_bench: %s\n", why.c_str());
  std::exit(1);
}

// The peers every row shares.
struct Peers {
  devstack::ChainNodeStandIn& chain;
  devstack::RunnerStandIn& runner;
  devstack::PocketbaseServer& pocketbase;
  devstack::ForwardingFront& front;
};

// One daemon binary, its settings in the environment and nothing inherited, its output in a file.
class Daemon {
 public:
  Daemon(const Options& options, const Peers& peers, const std::string& collection,
         const std::map<std::string, std::string>& settings, const std::filesystem::path& log)
      : metrics_port_(test_support::unused_port()), log_(log) {
    std::vector<std::string> argv{"/usr/bin/env", "-i", "PATH=/usr/bin:/bin", "NO_COLOR=1",
                                  "QUILLON_LOG=info"};
    std::map<std::string, std::string> env = settings;
    env["QUILLON_RPC_URL"] = peers.chain.url();
    env["QUILLON_RUNNER_BASE_URL"] = peers.runner.url();
    env["QUILLON_POCKETBASE_BASE_URL"] = peers.front.url();
    env["QUILLON_POCKETBASE_COLLECTION"] = collection;
    env["QUILLON_POCKETBASE_SUPERUSER_EMAIL"] = bench::kSuperuserEmail;
    env["QUILLON_POCKETBASE_SUPERUSER_PASSWORD"] = bench::kSuperuserPassword;
    env["QUILLON_METRICS_LISTEN"] = "127.0.0.1:" + std::to_string(metrics_port_);
    for (const auto& [name, value] : env)
      argv.push_back(name + "=" + value);
    argv.push_back(options.quillon);
    std::filesystem::remove(log);
    auto started = devstack::start_logged(argv, log.string());
    if (!started) give_up("daemon: " + started.error());
    process_.emplace(std::move(*started));
  }

  [[nodiscard]] pid_t pid() const { return process_->pid(); }

  // A sample of the daemon's metrics, or nothing before the endpoint answers.
  [[nodiscard]] std::optional<double> metric(std::string_view name) const {
    httplib::Client client("127.0.0.1", metrics_port_);
    client.set_connection_timeout(1s);
    auto answer = client.Get("/metrics");
    if (!answer || answer->status != 200) return std::nullopt;
    for (const std::string& line : split(answer->body, '\n')) {
      if (line.starts_with(std::string(name) + " "))
        return std::strtod(line.c_str() + name.size() + 1, nullptr);
    }
    return std::nullopt;
  }

  // Waits until the first cycle is done; false when the daemon ended or took too long.
  bool wait_for_first_cycle() {
    const auto deadline = SteadyClock::now() + kCycleLimit;
    while (SteadyClock::now() < deadline) {
      if (process_->poll()) return false;
      if (metric("quillon_cycles_total").value_or(0) >= 1) return true;
      std::this_thread::sleep_for(200ms);
    }
    return false;
  }

  void stop() { process_->stop(60s); }

  // The lines of its log that contain `text`: how many, and the first.
  [[nodiscard]] std::pair<std::size_t, std::string> lines_with(std::string_view text) const {
    std::ifstream file(log_);
    std::size_t count = 0;
    std::string first;
    for (std::string line; std::getline(file, line);) {
      if (!line.contains(text)) continue;
      if (count++ == 0) first = line;
    }
    return {count, first};
  }

 private:
  int metrics_port_;
  std::filesystem::path log_;
  std::optional<child_process::Process> process_;
};

// Seconds since the epoch of a log line's timestamp ("2026-01-02T03:04:05.678901Z ...").
double line_time(const std::string& line) {
  std::tm fields{};
  if (line.size() < 27 || !strptime(line.c_str(), "%Y-%m-%dT%H:%M:%S", &fields)) return 0;
  return static_cast<double>(timegm(&fields)) + std::strtod(line.c_str() + 19, nullptr);
}

struct SteadyFigures {
  std::string row;
  double cycle = 0;
  double discovery = 0;
  // From the discovery's end to the first decision: the recent records' read, with
  // --recent-records.
  double before_decisions = 0;
  std::size_t requests = 0;
  double pocketbase_cpu = 0;
  double daemon_cpu = 0;
  long peak_kib = 0;
  std::size_t skipped = 0;
  std::size_t warnings = 0;
  std::string load;
};

SteadyFigures steady_row(const Options& options, const Peers& peers, const std::string& row_name,
                         const std::filesystem::path& work) {
  const std::vector<std::string> fields = split(row_name, ':');
  if (fields.size() < 2 || (fields[0] != "full" && fields[0] != "addresses") ||
      (fields[1] != "recent" && fields[1] != "batch")) {
    give_up("a row is <full|addresses>:<recent|batch>[:<K/N>], not " + row_name);
  }
  std::map<std::string, std::string> settings{
      {"QUILLON_CONCURRENCY", std::to_string(options.concurrency)},
      {"QUILLON_LOOKUP_BATCH", std::to_string(options.batch)},
      {"QUILLON_ADDRESSES_ONLY", fields[0] == "addresses" ? "1" : "0"},
      {"QUILLON_RECENT_RECORDS", fields[1] == "recent" ? "1" : "0"}};
  if (fields.size() > 2) settings["QUILLON_SHARD"] = fields[2];
  const std::size_t requests_before = peers.front.forwarded();
  const double pocketbase_before = cpu_of(peers.pocketbase.pid());
  Daemon daemon(options, peers, kSteadyCollection, settings, work / "steady.log");
  if (!daemon.wait_for_first_cycle())
    give_up("row " + row_name + ": no cycle; see " + (work / "steady.log").string());
  SteadyFigures figures{.row = row_name};
  figures.requests = peers.front.forwarded() - requests_before;
  figures.pocketbase_cpu = cpu_of(peers.pocketbase.pid()) - pocketbase_before;
  figures.daemon_cpu = cpu_of(daemon.pid());
  figures.peak_kib = bench::status_kib("VmHWM", std::to_string(daemon.pid()));
  figures.load = load_average();
  figures.cycle = daemon.metric("quillon_last_cycle_duration_seconds").value_or(0);
  const double ended = daemon.metric("quillon_last_cycle_end_timestamp_seconds").value_or(0);
  daemon.stop();
  const auto [listed, listed_line] = daemon.lines_with("Deposits to sweep: ");
  figures.discovery = listed == 0 ? 0 : line_time(listed_line) - (ended - figures.cycle);
  const auto [skipped, first_skip] = daemon.lines_with("Skipping ");
  figures.skipped = skipped;
  if (skipped > 0 && listed > 0) {
    figures.before_decisions = line_time(first_skip) - line_time(listed_line);
  }
  const auto [warnings, warning] = daemon.lines_with(" WARN ");
  figures.warnings = warnings;
  if (warnings > 0)
    std::fprintf(stderr, "row %s: %zu warnings, the first: %s\n", row_name.c_str(), warnings,
                 warning.c_str());
  std::fprintf(stderr, "row %s: cycle %.1f s, load %s\n", row_name.c_str(), figures.cycle,
               figures.load.c_str());
  return figures;
}

// Removes a collection of this run's own, so that a kept data folder does not fill up.
void drop_collection(const devstack::PocketbaseServer& pocketbase, const std::string& collection) {
  auto token = pocketbase.superuser_token();
  httplib::Client client("127.0.0.1", pocketbase.port());
  client.set_read_timeout(600s);
  if (!token || !client.Delete("/api/collections/" + collection, {{"Authorization", *token}})) {
    std::fprintf(stderr, "million_bench: %s is left behind\n", collection.c_str());
  }
}

void first_cycle(const Options& options, const Peers& peers, const std::filesystem::path& work) {
  std::map<std::string, std::string> settings{
      {"QUILLON_CONCURRENCY", std::to_string(options.first_concurrency)},
      {"QUILLON_LOOKUP_BATCH", std::to_string(options.batch)},
      {"QUILLON_ADDRESSES_ONLY", "1"},
      {"QUILLON_RECENT_RECORDS", "1"}};
  const std::string collection = std::string(kFirstCollection) + "_" + std::to_string(now_unix());
  Daemon daemon(options, peers, collection, settings, work / "first.log");
  const auto deadline = SteadyClock::now() + 10min;
  while (peers.runner.posts().empty()) {
    if (SteadyClock::now() > deadline) give_up("first cycle: no post");
    std::this_thread::sleep_for(100ms);
  }
  // The pool of connections and PocketBase's caches warm up first.
  std::this_thread::sleep_for(5s);
  struct Sample {
    std::size_t posts;
    std::size_t requests;
    double pocketbase;
    double daemon;
    double stand_ins;
    SteadyClock::time_point at;
  };
  const auto sample = [&] {
    return Sample{peers.runner.posts().size(),
                  peers.front.forwarded(),
                  cpu_of(peers.pocketbase.pid()),
                  cpu_of(daemon.pid()),
                  own_cpu(),
                  SteadyClock::now()};
  };
  const Sample from = sample();
  std::this_thread::sleep_for(std::chrono::seconds(options.first_seconds));
  const Sample to = sample();
  const std::string load = load_average();
  const long peak = bench::status_kib("VmHWM", std::to_string(daemon.pid()));
  daemon.stop();
  drop_collection(peers.pocketbase, collection);
  const double seconds = std::chrono::duration<double>(to.at - from.at).count();
  const double posts = static_cast<double>(to.posts - from.posts);
  std::printf(
      "\nFirst cycle: %zu PDAs, none recorded, %d in hand, lookup batch %d, addresses only, "
      "recent records; measured over %.0f s from 5 s after the first post\n",
      options.pdas, options.first_concurrency, options.batch, seconds);
  std::printf(
      "| posts/s | PocketBase requests/s | PocketBase CPU (cores) | daemon CPU (cores) | "
      "stand-ins CPU (cores) | daemon peak MiB | every PDA posted in | load |\n");
  std::printf("|---:|---:|---:|---:|---:|---:|---:|---:|\n");
  std::printf("| %.0f | %.0f | %.2f | %.2f | %.2f | %.0f | %.0f min | %s |\n", posts / seconds,
              static_cast<double>(to.requests - from.requests) / seconds,
              (to.pocketbase - from.pocketbase) / seconds, (to.daemon - from.daemon) / seconds,
              (to.stand_ins - from.stand_ins) / seconds, peak / 1024.0,
              static_cast<double>(options.pdas) / (posts / seconds) / 60, load.c_str());
}

// The bootstrap of `collection` as the daemon does it, then the server stopped, the records
// seeded into its database, and the server started again.
void seed(const Options& options, devstack::PocketbaseServer& pocketbase,
          const std::string& collection, const std::filesystem::path& pdas_file,
          const std::vector<std::string>& extra) {
  {
    bench::DaemonSide side(pocketbase.url(), "http://127.0.0.1:9", collection);
  }
  pocketbase.stop();
  std::vector<std::string> argv{"/usr/bin/python3",
                                options.seeder,
                                (pocketbase.data_dir() / "pb_data" / "data.db").string(),
                                collection,
                                pdas_file.string(),
                                std::to_string(now_unix() - 60)};
  argv.insert(argv.end(), extra.begin(), extra.end());
  const std::filesystem::path log = pdas_file.parent_path() / "seed.log";
  std::filesystem::remove(log);
  auto seeded = devstack::run_to_end(argv, log.string(), 10min);
  std::fprintf(stderr, "%s", text::read_file(log).value_or("").c_str());
  if (!seeded || *seeded != 0) give_up("seeding " + collection + " failed");
  if (auto restarted = pocketbase.restart(); !restarted) give_up(restarted.error());
}

// The records posted within 4 hours read alone by the daemon's own reader.
struct WindowRead {
  double seconds;
  std::size_t records;
  std::size_t requests;
  double pocketbase_cpu;
};

WindowRead read_window(const Peers& peers, const std::string& collection) {
  boost::asio::io_context io;
  auto http = *http::Client::create(io.get_executor());
  quillon::pocketbase::PocketbasePostStore pocketbase(
      http, {.base_url = peers.front.url(),
             .collection = collection,
             .superuser_email = bench::kSuperuserEmail,
             .superuser_password = bench::kSuperuserPassword});
  if (!test_support::run_awaitable(io, pocketbase.establish_auth_context())) give_up("login");
  quillon::ImmediateWarnings warnings;
  const std::size_t requests = peers.front.forwarded();
  const double cpu = cpu_of(peers.pocketbase.pid());
  const auto start = SteadyClock::now();
  auto records = test_support::run_awaitable(
      io, pocketbase.get_recent_post_records(now_unix() - 14400, warnings));
  if (!records) give_up("window read: " + records.error().message);
  return {std::chrono::duration<double>(SteadyClock::now() - start).count(), records->size(),
          peers.front.forwarded() - requests, cpu_of(peers.pocketbase.pid()) - cpu};
}

// Adds or drops the index on last_posted_unix through PocketBase, as a bootstrap would.
void set_time_index(const devstack::PocketbaseServer& pocketbase, const std::string& collection,
                    bool present) {
  auto token = pocketbase.superuser_token();
  if (!token) give_up(token.error());
  httplib::Client client("127.0.0.1", pocketbase.port());
  client.set_read_timeout(600s);
  const httplib::Headers auth{{"Authorization", *token}};
  auto read = client.Get("/api/collections/" + collection, auth);
  if (!read || read->status != 200) give_up("collection read");
  boost::json::value answer = boost::json::parse(read->body);
  boost::json::array indexes = answer.at("indexes").as_array();
  const std::string index =
      "CREATE INDEX `idx_" + collection + "_posted` ON `" + collection + "` (`last_posted_unix`)";
  boost::json::array kept;
  for (const boost::json::value& sql : indexes) {
    if (sql.as_string() != index) kept.push_back(sql);
  }
  if (present) kept.emplace_back(index);
  auto patched = client.Patch("/api/collections/" + collection, auth,
                              boost::json::serialize(boost::json::object{{"indexes", kept}}),
                              "application/json");
  if (!patched || patched->status != 200)
    give_up("index change: " + (patched ? patched->body : "no answer"));
}

void window_check(const Options& options, const Peers& peers) {
  std::printf("\nThe records posted within 4 hours read alone (%zu records in each collection)\n",
              options.pdas);
  std::printf(
      "| collection | recent records | index on last_posted_unix | read s | requests | "
      "PocketBase CPU s | load |\n");
  std::printf("|---|---:|---|---:|---:|---:|---:|\n");
  for (const char* collection : {kSteadyCollection, kSparseCollection}) {
    for (const bool index : {false, true}) {
      set_time_index(peers.pocketbase, collection, index);
      read_window(peers, collection);  // the server's caches warmed up alike
      const WindowRead read = read_window(peers, collection);
      std::printf("| %s | %zu | %s | %.1f | %zu | %.1f | %s |\n", collection, read.records,
                  index ? "yes" : "no", read.seconds, read.requests, read.pocketbase_cpu,
                  load_average().c_str());
      std::fflush(stdout);
    }
    set_time_index(peers.pocketbase, collection, false);
  }
}

Options parse(int argc, char** argv) {
  Options options;
  const std::filesystem::path here = std::filesystem::path(argv[0]).parent_path();
  options.quillon = (here / "quillon").string();
  options.seeder =
      (std::filesystem::path(BENCH_SOURCE_DIR) / "tools" / "seed_post_records.py").string();
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view name = argv[i];
    const std::string value = argv[i + 1];
    if (name == "--pdas") {
      options.pdas = std::strtoul(value.c_str(), nullptr, 10);
    } else if (name == "--rows") {
      options.rows = split(value, ',');
    } else if (name == "--concurrency") {
      options.concurrency = std::atoi(value.c_str());
    } else if (name == "--batch") {
      options.batch = std::atoi(value.c_str());
    } else if (name == "--first-seconds") {
      options.first_seconds = std::atoi(value.c_str());
    } else if (name == "--first-concurrency") {
      options.first_concurrency = std::atoi(value.c_str());
    } else if (name == "--window-check") {
      options.window_check = value == "1";
    } else if (name == "--recent-share") {
      options.recent_share = std::strtod(value.c_str(), nullptr);
    } else if (name == "--pocketbase-dir") {
      options.pocketbase_dir = value;
    } else if (name == "--quillon") {
      options.quillon = value;
    } else {
      std::fprintf(stderr, "million_bench: unknown option %s\n", argv[i]);
      std::exit(2);
    }
  }
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse(argc, argv);
  std::FILE* null_out = std::fopen("/dev/null", "w");
  quillon::install_logging(quillon::LogSettings{}, null_out);  // errors only, nowhere

  const std::filesystem::path work =
      std::filesystem::temp_directory_path() / ("million_bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(work);
  const auto made = SteadyClock::now();
  std::vector<devstack::ChainAccount> accounts = bench::deposit_requests(options.pdas);
  const std::filesystem::path pdas_file = work / "pdas.txt";
  {
    std::ofstream listed(pdas_file);
    for (const devstack::ChainAccount& account : accounts)
      listed << account.pubkey << '\n';
  }
  devstack::ChainNodeStandIn chain(std::move(accounts));
  const auto chain_port = chain.start();
  if (!chain_port) give_up("chain node did not start");
  devstack::RunnerStandIn runner;
  runner.set_latency(kRunnerLatency);
  if (!runner.start()) give_up("runner did not start");
  auto started = devstack::PocketbaseServer::start({.superuser_email = bench::kSuperuserEmail,
                                                    .superuser_password = bench::kSuperuserPassword,
                                                    .data_dir = options.pocketbase_dir});
  if (!started) give_up(started.error());
  devstack::PocketbaseServer& pocketbase = **started;
  seed(options, pocketbase, kSteadyCollection, pdas_file, {});
  if (options.window_check) {
    const double recent = static_cast<double>(options.pdas) * options.recent_share;
    seed(options, pocketbase, kSparseCollection, pdas_file,
         {"--recent", std::to_string(static_cast<std::size_t>(recent)), "--old-unix",
          std::to_string(now_unix() - kFiveHours)});
  }
  // Made after the restarts, so that it holds no connection to a server that has gone.
  devstack::ForwardingFront front(pocketbase.port(), std::nullopt);
  if (!front.start("127.0.0.1", 0)) give_up("front did not start");
  const Peers peers{chain, runner, pocketbase, front};
  std::fprintf(stderr, "peers ready in %.0f s\n",
               std::chrono::duration<double>(SteadyClock::now() - made).count());

  // The stand-in builds and compresses each answer once, before the daemons ask; the steady rows
  // then time the daemon and PocketBase, not the stand-in.
  for (const bool addresses_only : {false, true}) {
    const std::string kind = addresses_only ? "addresses:" : "full:";
    if (std::ranges::none_of(options.rows,
                             [&](const std::string& row) { return row.starts_with(kind); }))
      continue;
    const auto asked = SteadyClock::now();
    const std::size_t size =
        bench::warm_up_chain_node(*chain_port, bench::daemon_discovery_request(addresses_only));
    std::printf("The stand-in's answer, %s: %.0f MB, built, compressed and read back in %.1f s\n",
                addresses_only ? "addresses only" : "full data", static_cast<double>(size) / 1e6,
                std::chrono::duration<double>(SteadyClock::now() - asked).count());
  }
  std::vector<SteadyFigures> rows;
  for (const std::string& row_name : options.rows)
    rows.push_back(steady_row(options, peers, row_name, work));
  if (!rows.empty()) {
    std::printf(
        "Steady cycle: %zu PDAs, every one posted within 4 hours; %d in hand, lookup batch "
        "%d; runner answers in %lld ms\n",
        options.pdas, options.concurrency, options.batch,
        static_cast<long long>(kRunnerLatency.count()));
    std::printf(
        "| data:reads[:shard] | cycle s | of it discovery s | then to the first decision s | "
        "store requests | "
        "PocketBase CPU s | daemon CPU s | daemon peak MiB | skipped | load |\n");
    std::printf("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    for (const SteadyFigures& row : rows) {
      std::printf("| %s | %.1f | %.1f | %.1f | %zu | %.1f | %.1f | %.0f | %zu | %s |\n",
                  row.row.c_str(), row.cycle, row.discovery, row.before_decisions, row.requests,
                  row.pocketbase_cpu, row.daemon_cpu, row.peak_kib / 1024.0, row.skipped,
                  row.load.c_str());
    }
    std::printf("store requests count the daemon's login and collection read (2) too.\n");
    std::fflush(stdout);
  }
  if (options.first_seconds > 0) first_cycle(options, peers, work);
  if (options.window_check) window_check(options, peers);
  std::filesystem::remove_all(work);
  return 0;
}
