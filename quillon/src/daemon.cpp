#include "quillon/daemon.hpp"

#include <malloc.h>

#include <array>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <thread>
#include <vector>

#include "quillon/discovery.hpp"
#include "quillon/dotenv.hpp"
#include "quillon/logging.hpp"
#include "quillon/pocketbase/client.hpp"
#include "quillon/runner.hpp"

namespace quillon {
namespace {

class SystemClock final : public Clock {
 public:
  std::int64_t now_unix() const override {
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::system_clock::now().time_since_epoch());
    return std::max<std::int64_t>(seconds.count(), 0);
  }

  boost::asio::awaitable<void> pause(std::chrono::milliseconds duration) override {
    // A cycle over many deposit requests leaves tens of MiB of freed heap behind (the reply
    // body, the PDA list); give it back to the system rather than hold it through the pause.
    malloc_trim(0);
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, duration);
    co_await timer.async_wait(boost::asio::use_awaitable);
  }
};

[[noreturn]] void fatal(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::fflush(stderr);
  std::abort();
}

}  // namespace

boost::asio::awaitable<void> run_service(Config config, std::chrono::milliseconds cycle_pause) {
  auto executor = co_await boost::asio::this_coro::executor;
  DepositDiscovery discovery(executor, config.rpc_url);
  auto created = http::Client::create(executor);
  if (!created) fatal(("Failed building the HTTP client: " + created.error().message).c_str());
  const http::Client& client = *created;

  std::string runner_base_url = trim_trailing_slashes(config.runner_base_url);

  pocketbase::PocketbaseClient pocketbase(
      client, {.base_url = trim_trailing_slashes(config.pocketbase_base_url),
               .collection = config.pocketbase_collection,
               .auth_token = config.pocketbase_auth_token,
               .superuser_email = config.pocketbase_superuser_email,
               .superuser_password = config.pocketbase_superuser_password});
  auto authenticated = co_await pocketbase.establish_auth_context();
  if (!authenticated) {
    logger().warn("Failed to authenticate PocketBase: {}", authenticated.error().message);
    co_return;
  }
  auto bootstrapped = co_await pocketbase.ensure_pocketbase_collection();
  if (!bootstrapped) {
    logger().warn("Failed to bootstrap PocketBase collection: {}", bootstrapped.error().message);
    co_return;
  }

  HttpSweepRunner runner(client, runner_base_url);
  SystemClock clock;
  SweepCycle cycle(discovery, pocketbase, runner, clock, cycle_pause);
  co_await cycle.run_forever();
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
  load_dotenv();
  install_logging();
  Config config = Config::parse(argc, argv);

  std::optional<boost::asio::io_context> runtime;
  std::vector<std::jthread> helpers;  // joined before the runtime goes
  try {
    runtime.emplace(kRuntimeThreads);
    boost::asio::co_spawn(*runtime, run_service(std::move(config), cycle_pause),
                          [](std::exception_ptr error) {
                            if (error) std::rethrow_exception(error);
                          });
    helpers = start_runtime_helpers(*runtime);
  } catch (const std::exception& error) {
    fatal((std::string("Failed building the Runtime: ") + error.what()).c_str());
  }
  runtime->run();
  return 0;
}

}  // namespace quillon
