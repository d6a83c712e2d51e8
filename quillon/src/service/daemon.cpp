#include "quillon/service/daemon.hpp"

#include <malloc.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "diagnostics/fatal.hpp"
#include "http/url.hpp"
#include "quillon/config/dotenv.hpp"
#include "quillon/cycle/cycle.hpp"
#include "quillon/cycle/discovery.hpp"
#include "quillon/cycle/observer_fan_out.hpp"
#include "quillon/cycle/pending_posts.hpp"
#include "quillon/cycle/repost_window.hpp"
#include "quillon/cycle/runner.hpp"
#include "quillon/journal/journal_writer.hpp"
#include "quillon/logging/causes.hpp"
#include "quillon/logging/logging.hpp"
#include "quillon/metrics/registry.hpp"
#include "quillon/metrics/server.hpp"
#include "quillon/metrics/service_metrics.hpp"
#include "quillon/pocketbase/post_store.hpp"
#include "quillon/service/build_identity.hpp"
#include "quillon/service/dry_run.hpp"
#include "quillon/service/process_guard.hpp"
#include "quillon/service/signals.hpp"
#include "quillon/service/stop.hpp"
#include "quillon/service/systemd.hpp"

namespace quillon {
namespace {

using namespace boost::asio::experimental::awaitable_operators;

// The wall clock, and a pause that a stop ends at once and that feeds the watchdog.
class SystemClock final : public Clock {
 public:
  SystemClock(StopState& stop, const SystemdNotifier& notifier)
      : stop_(stop), notifier_(notifier) {}

  std::int64_t now_unix() const override {
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::system_clock::now().time_since_epoch());
    return std::max<std::int64_t>(seconds.count(), 0);
  }

  boost::asio::awaitable<void> pause(std::chrono::milliseconds duration) override {
    if (const auto period = notifier_.watchdog_period()) {
      co_await (stop_.sleep(duration) || notifier_.heartbeat(*period));
    } else {
      co_await stop_.sleep(duration);
    }
  }

 private:
  StopState& stop_;
  const SystemdNotifier& notifier_;
};

// A cycle over many deposit requests leaves tens of MiB of freed heap behind (the reply body,
// the PDA list): give it back to the system rather than hold it through the pause.
class FreedHeapReturn final : public CycleObserver {
 public:
  void cycle_finished(std::chrono::steady_clock::duration) override { malloc_trim(0); }
};

// The collection bootstrap, or a dry run's check. Whether the collection exists, so that its
// records can be looked up.
boost::asio::awaitable<Result<bool>> bootstrap(pocketbase::PocketbasePostStore& pocketbase,
                                               const std::string& collection, bool dry_run) {
  if (dry_run) co_return co_await check_collection_for_dry_run(pocketbase, collection);
  auto ensured = co_await pocketbase.ensure_pocketbase_collection();
  if (!ensured) co_return std::unexpected(std::move(ensured.error()));
  co_return true;
}

// The journal of the state directory and the posts it kept that are still within 4 hours, the
// keys of unanswered ones included; older ones are dropped from it. None without a state directory,
// and none in a dry run, which writes nothing.
struct OpenedJournal {
  std::unique_ptr<journal::JournalWriter> writer;
  std::vector<PendingPost> remembered;
  // The posts dropped because their record did not land within 4 hours.
  std::size_t expired = 0;
};

// Counts the posts that expired while the daemon was down, for the metrics made later.
class ExpiredCount final : public CycleObserver {
 public:
  void post_expired() override { ++posts; }
  std::size_t posts = 0;
};

Result<OpenedJournal> open_journal(const Config& config, std::int64_t now_unix) {
  OpenedJournal opened;
  if (!config.state_dir || config.dry_run) return opened;
  auto journal = journal::PostJournal::open(*config.state_dir);
  if (!journal) return std::unexpected(std::move(journal.error()));
  auto entries = journal->entries();
  if (!entries) return std::unexpected(std::move(entries.error()));
  PendingPosts kept;
  for (PendingPost& entry : *entries)
    kept.remember(std::move(entry));
  ExpiredCount expired_count;
  std::vector<journal::JournalChange> expired;
  for (PendingPost& post : kept.expire(now_unix, expired_count))
    expired.push_back({.entry = std::move(post), .keep = false});
  if (auto dropped = journal->apply(expired); !dropped)
    return std::unexpected(std::move(dropped.error()));
  opened.remembered = kept.take_all();
  opened.expired = expired_count.posts;
  opened.writer = std::make_unique<journal::JournalWriter>(std::move(*journal));
  return opened;
}

// The start line's own target, so that a filter can leave it out.
constexpr std::string_view kBuildTarget = "quillon::build";

// The pool's bound with one exchange in flight, as libcurl sets it unless told.
constexpr std::size_t kFewestPooledConnections = 4;
constexpr std::size_t kPeersPerPda = 2;  // PocketBase and the runner

// Logs what escaped the main task as its one error line; the exit status that follows.
int unexpected_end(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    logger().error("Ending on an unexpected error: {}", e.what());
  } catch (...) {
    logger().error("Ending on an unexpected error");
  }
  return 1;
}

}  // namespace

http::ClientOptions peer_client_options(int concurrency) {
  return {.pooled_connections = std::max(kFewestPooledConnections,
                                         kPeersPerPda * static_cast<std::size_t>(concurrency))};
}

boost::asio::awaitable<int> run_service(Config config, std::chrono::milliseconds cycle_pause) {
  // A single cycle's caller (a shell, a timer) must be able to tell a failed start; the daemon's
  // service manager restarts it whatever the status (see the unit).
  const int start_failed = config.once ? 1 : 0;
  logger(kBuildTarget).info("Starting quillon {} (revision {})", build_version(), build_revision());
  auto executor = co_await boost::asio::this_coro::executor;
  StopState stop;
  SystemdNotifier notifier;
  const StopSignals signals(executor, [&] {
    stop.request();
    notifier.stopping();
  });

  SystemClock clock(stop, notifier);
  auto journal = open_journal(config, clock.now_unix());
  if (!journal) {
    logger().warn("Failed to open the post journal: {}", journal.error().message);
    log_causes(journal.error());
    co_return start_failed;
  }

  metrics::RequestLatencies latency;
  DepositDiscovery discovery(executor, config.rpc_url, &latency.rpc, config.addresses_only,
                             static_cast<std::size_t>(config.rpc_reply_limit_mib) << 20);
  auto created = http::Client::create(executor, peer_client_options(config.concurrency));
  if (!created) diagnostics::fatal("Failed building the HTTP client: " + created.error().message);
  const http::Client& client = *created;

  pocketbase::PocketbasePostStore pocketbase(
      TimedClient(client, &latency.pocketbase),
      {.base_url = http::trim_trailing_slashes(config.pocketbase_base_url),
       .collection = config.pocketbase_collection,
       .auth_token = config.pocketbase_auth_token,
       .superuser_email = config.pocketbase_superuser_email,
       .superuser_password = config.pocketbase_superuser_password,
       .timeout = config.pocketbase_timeout});

  metrics::MetricsRegistry registry(cycle_pause, config.stall_limit);
  for (std::size_t i = 0; i < journal->expired; ++i)
    registry.post_expired();
  const Shard shard = config.shard.value_or(Shard{});
  metrics::ServiceMetrics service_metrics(registry, discovery, pocketbase.transport(), latency,
                                          config.dry_run,
                                          {.index = shard.index, .count = shard.count});
  std::optional<metrics::MetricsServer> metrics_server;
  if (config.metrics_listen) {
    auto listening =
        metrics::MetricsServer::listen(executor, *config.metrics_listen, service_metrics);
    if (!listening) {
      logger().warn("Failed to listen for metrics on {}: {}", config.metrics_listen->text(),
                    listening.error().message);
      co_return start_failed;
    }
    metrics_server.emplace(std::move(*listening));
    metrics_server->start();
  }

  auto authenticated = co_await pocketbase.establish_auth_context();
  if (!authenticated) {
    logger().warn("Failed to authenticate PocketBase: {}", authenticated.error().message);
    log_causes(authenticated.error());
    co_return start_failed;
  }
  auto collection_exists =
      co_await bootstrap(pocketbase, config.pocketbase_collection, config.dry_run);
  if (!collection_exists) {
    logger().warn("Failed to bootstrap PocketBase collection: {}",
                  collection_exists.error().message);
    log_causes(collection_exists.error());
    co_return start_failed;
  }
  notifier.ready();
  registry.started();

  std::optional<std::chrono::milliseconds> runner_timeout;
  if (config.runner_timeout) runner_timeout = *config.runner_timeout;
  HttpSweepRunner runner(TimedClient(client, &latency.runner),
                         http::trim_trailing_slashes(config.runner_base_url), runner_timeout,
                         config.runner_auth_token);
  FreedHeapReturn heap;
  ObserverFanOut observers{&notifier, &registry, &heap};
  NoPostRecords no_records;
  SweepCycle cycle(discovery, *collection_exists ? static_cast<PostStore&>(pocketbase) : no_records,
                   runner, clock,
                   {.pause = cycle_pause,
                    .concurrency = config.concurrency,
                    .lookup_batch = config.lookup_batch,
                    .shard = config.shard,
                    .dry_run = config.dry_run,
                    .recent_records = config.recent_records,
                    .journal = journal->writer.get(),
                    .remembered = std::move(journal->remembered),
                    .stop = &stop,
                    .observer = &observers});
  if (!config.once) {
    co_await cycle.run_until_stopped();
    co_return 0;
  }
  co_await cycle.run_once();
  // Every "Failed to …" warning since the start counts, each step's and the journal's alike:
  // the status is read from the warnings themselves.
  co_return failure_warnings() > 0 && !stop.requested() ? 1 : 0;
}

std::vector<std::jthread> start_runtime_helpers(boost::asio::io_context& runtime) {
  std::vector<std::jthread> helpers;
  try {
    for (int i = 1; i < kRuntimeThreads; ++i)
      helpers.emplace_back([&runtime] { runtime.run(); });
  } catch (...) {
    runtime.stop();  // so that the helpers already started return and can be joined
    throw;
  }
  return helpers;
}

int run_daemon(int argc, char** argv, std::chrono::milliseconds cycle_pause) {
  // A closed standard output must not end the daemon: the write fails instead.
  std::signal(SIGPIPE, SIG_IGN);
  restrict_process();
  if (auto loaded = load_dotenv(); !loaded) {
    std::fputs(("error: " + loaded.error() + "\n").c_str(), stderr);
    std::fflush(stderr);
    return 2;
  }
  // Reading the settings logs nothing: its errors go to standard error.
  Config config = Config::parse(argc, argv);
  install_logging(config.log_format);
  remove_secret_variables();
  const std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
  for (const std::string& warning : secret_exposure_warnings(config, args))
    logger().warn("{}", warning);

  std::optional<boost::asio::io_context> runtime;
  std::vector<std::jthread> helpers;  // joined before the runtime goes
  int status = 0;
  try {
    runtime.emplace(kRuntimeThreads);
    // The main task runs on a strand, so that the stop signal and the pause it ends never run
    // at once. Once the task is done, pooled connections and their waits are dropped.
    boost::asio::co_spawn(boost::asio::make_strand(*runtime),
                          run_service(std::move(config), cycle_pause),
                          [&](std::exception_ptr error, int exit_status) {
                            status = error ? unexpected_end(error) : exit_status;
                            runtime->stop();
                          });
    helpers = start_runtime_helpers(*runtime);
  } catch (const std::exception& error) {
    diagnostics::fatal(std::string("Failed building the Runtime: ") + error.what());
  }
  runtime->run();
  helpers.clear();  // joined: the status they may have set is seen here
  return status;
}

}  // namespace quillon
