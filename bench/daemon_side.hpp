#pragma once

// Shared by the cycle benchmarks: the daemon's side set up in-process against a runner and a
// PocketBase (HTTP client, PocketBase login and collection bootstrap, runner, cycle over a
// listed set of PDAs), served as the daemon serves its runtime.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "http/client.hpp"
#include "quillon/cycle/cycle.hpp"
#include "quillon/cycle/runner.hpp"
#include "quillon/pocketbase/post_store.hpp"
#include "quillon/service/daemon.hpp"
#include "sdk/pubkey.hpp"
#include "test_support/run_awaitable.hpp"

namespace bench {

inline constexpr const char* kSuperuserEmail = "bench@devstack.local";
inline constexpr const char* kSuperuserPassword = "bench-password-not-secret";

// The numbers of a comma-separated option value, such as "1,8,64".
inline std::vector<int> numbers(std::string_view list) {
  std::vector<int> values;
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    values.push_back(std::atoi(std::string(list.substr(0, comma)).c_str()));
    list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
  }
  return values;
}

// `count` distinct made-up PDAs, the same list on every call.
inline std::vector<std::string> made_up_pdas(std::size_t count) {
  std::vector<std::string> texts;
  for (std::size_t i = 0; i < count; ++i) {
    sdk::Pubkey::Bytes bytes{};
    for (std::size_t b = 0; b < bytes.size(); ++b) {
      bytes[b] = static_cast<std::uint8_t>((i >> (8 * (b % 4))) + b * 29 + 1);
    }
    texts.push_back(sdk::Pubkey(bytes).to_string());
  }
  return texts;
}

// Hands the cycle the PDAs it is given.
class ListedDeposits final : public quillon::DepositSource {
 public:
  std::vector<std::string> pdas;
  boost::asio::awaitable<quillon::Result<std::vector<std::string>>> discover() override {
    co_return pdas;
  }
};

// Stands still unless moved on; the pause takes no time.
class FixedClock final : public quillon::Clock {
 public:
  std::int64_t now = 1'800'000'000;
  std::int64_t now_unix() const override { return now; }
  boost::asio::awaitable<void> pause(std::chrono::milliseconds) override { co_return; }
};

// The daemon's side: its HTTP client, PocketBase context, record store, runner and cycle, set
// up once (bootstrap of `collection` included) and run once per call of cycle().
class DaemonSide {
 public:
  DaemonSide(const std::string& pocketbase_url, const std::string& runner_url,
             const std::string& collection, quillon::CycleSettings settings = {})
      : client_(*http::Client::create(io_.get_executor(),
                                      quillon::peer_client_options(settings.concurrency))),
        posts_(login(pocketbase_url, collection)),
        runner_(client_, runner_url),
        cycle_(deposits_, posts_, runner_, clock_, settings) {
    if (!test_support::run_awaitable(io_, posts_.ensure_pocketbase_collection())) std::abort();
  }

  // Seconds one cycle over `pdas` takes.
  double cycle(const std::vector<std::string>& pdas) {
    deposits_.pdas = pdas;
    const auto start = std::chrono::steady_clock::now();
    io_.restart();
    // On a strand, as the daemon runs its main task: the PDAs in hand share the cycle's state.
    boost::asio::co_spawn(
        boost::asio::make_strand(io_),
        [&]() -> boost::asio::awaitable<void> { co_await cycle_.run_once(); },
        [&](std::exception_ptr error) {
          if (error) std::rethrow_exception(error);
          io_.stop();  // pooled connections keep waits pending
        });
    {
      // Served as the daemon serves its runtime: by this thread and its helpers.
      const std::vector<std::jthread> helpers = quillon::start_runtime_helpers(io_);
      io_.run();
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }

  // Moves the cycle's clock on, so that a PDA posted before is due again once past the window.
  void move_clock_on(std::chrono::seconds by) { clock_.now += by.count(); }

  const std::string& token() const { return posts_.context().token; }
  // From the login's first request on.
  std::uint64_t connections_opened() const { return client_.connections_opened(); }

 private:
  quillon::pocketbase::PocketbasePostStore login(const std::string& pocketbase_url,
                                                 const std::string& collection) {
    quillon::pocketbase::PocketbasePostStore pocketbase(client_,
                                                        {.base_url = pocketbase_url,
                                                         .collection = collection,
                                                         .superuser_email = kSuperuserEmail,
                                                         .superuser_password = kSuperuserPassword});
    if (!test_support::run_awaitable(io_, pocketbase.establish_auth_context())) std::abort();
    return pocketbase;
  }

  boost::asio::io_context io_{quillon::kRuntimeThreads};
  http::Client client_;
  ListedDeposits deposits_;
  quillon::pocketbase::PocketbasePostStore posts_;
  quillon::HttpSweepRunner runner_;
  FixedClock clock_;
  quillon::SweepCycle cycle_;
};

}  // namespace bench
