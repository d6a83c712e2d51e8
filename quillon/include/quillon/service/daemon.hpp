#pragma once

// The daemon's entry point and its main task.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <thread>
#include <vector>

#include "http/client.hpp"
#include "quillon/config/config.hpp"

namespace quillon {

// Threads that serve the daemon's runtime: the main task and its PDAs in hand share one strand,
// the second thread only lets curl's socket work and timers proceed while the first is busy.
inline constexpr int kRuntimeThreads = 2;

// Starts the threads that serve `runtime` besides the caller's own, kRuntimeThreads in all. They
// run it until it stops and are joined when dropped. Throws std::system_error when a thread
// cannot be started.
std::vector<std::jthread> start_runtime_helpers(boost::asio::io_context& runtime);

// Options of the client that PocketBase and the runner share: with `concurrency` PDAs in hand,
// its pool keeps a connection to each of the two for every one of them.
http::ClientOptions peer_client_options(int concurrency);

// Start-up (PocketBase context, collection bootstrap), then the sweep cycle until a stop, or
// one cycle with `config.once`. Returns the process exit status: 0 after a stop; after a
// start-up failure, which it has logged as one warning, 0, or 1 with `config.once`; after the
// one cycle, 1 when the cycle logged a "Failed to …" warning, else 0.
boost::asio::awaitable<int> run_service(Config config, std::chrono::milliseconds cycle_pause);

// Loads .env, installs logging, parses the configuration (exiting with status 2 on an error)
// and runs `run_service` on a small thread pool. Returns the process exit status: run_service's,
// or 1 after an exception escaped it, which it has logged as one error line.
int run_daemon(int argc, char** argv, std::chrono::milliseconds cycle_pause);

}  // namespace quillon
