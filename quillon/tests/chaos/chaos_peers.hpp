#pragma once

// The daemon's three peers for a chaos run, each behind a fault proxy that reports to the run's
// log: the chain node stand-in, the runner stand-in, and the real PocketBase server. PocketBase
// is started here, so construct this on the thread that outlives it (its process ends with the
// thread that started it).

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "daemon_environment.hpp"
#include "devstack/chain_node.hpp"
#include "devstack/pocketbase_server.hpp"
#include "devstack/runner.hpp"
#include "fault_proxy.hpp"
#include "run_log.hpp"
#include "test_support/daemon_process.hpp"

namespace quillon::chaos {

class ChaosPeers {
 public:
  // Throws std::runtime_error when a peer cannot be started.
  ChaosPeers(RunLog& log, test_support::SuiteAccess access);

  // The daemon's settings for the proxies.
  [[nodiscard]] test_support::Env environment() const;
  // The record writes' path, with a trailing "*" for the fault proxy.
  [[nodiscard]] std::string records_path() const;
  // Called from a proxy thread as a record write for a PDA arrives at PocketBase's proxy.
  void on_record_write(std::function<void(const std::string& pda)> hook);

  // Every post record as PocketBase holds it (directly, not through the proxy): the PDA and its
  // "last_posted_unix". Throws std::runtime_error when PocketBase does not answer.
  [[nodiscard]] std::map<std::string, std::int64_t> records() const;

  test_support::SuiteAccess access;
  devstack::ChainNodeStandIn chain;
  devstack::RunnerStandIn runner;
  std::unique_ptr<devstack::PocketbaseServer> pocketbase;
  std::unique_ptr<test_support::FaultProxy> chain_proxy;
  std::unique_ptr<test_support::FaultProxy> runner_proxy;
  std::unique_ptr<test_support::FaultProxy> pocketbase_proxy;

 private:
  void watch_runner(RunLog& log);
  void watch_pocketbase(RunLog& log);

  std::mutex mutex_;
  std::function<void(const std::string&)> record_write_hook_;
};

}  // namespace quillon::chaos
