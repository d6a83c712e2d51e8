#pragma once

// Draws the chaos run's faults from its seed and makes them, on the driver's main thread (the
// one that started PocketBase, whose restarts must come from it too). Faults overlap, except
// those that act on the same thing: PocketBase's process, the runner stand-in's script, the
// daemon's process, or one proxy fault's kind.

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "chaos_peers.hpp"
#include "daemon_supervisor.hpp"
#include "run_log.hpp"

namespace quillon::chaos {

struct FaultSettings {
  // The daemon's time limits, which stalls outlast.
  Millis pocketbase_timeout{2000};
  Millis runner_timeout{2000};
  // How long a SIGTERM'd daemon has before it is killed.
  Millis stop_grace{10000};
};

class FaultMaker {
 public:
  FaultMaker(ChaosPeers& peers, DaemonSupervisor& daemon, RunLog& log, std::mt19937_64& rng,
             FaultSettings settings);

  // Starts a fault of a kind drawn at random, unless one acting on the same thing is still on.
  void start_one();
  // Ends the faults whose time has come. Throws std::runtime_error when PocketBase cannot be
  // started again.
  void tick();
  [[nodiscard]] bool any_on() const { return !on_.empty(); }

 private:
  struct On {
    std::size_t window;
    std::string target;
    Millis ends;
    std::function<void()> heal;
  };

  [[nodiscard]] Millis draw(Millis low, Millis high);
  [[nodiscard]] bool busy(const std::string& target) const;
  // A fault that ends by itself: these faults armed on `proxy` for `length`.
  void proxy_window(const std::string& kind, test_support::FaultProxy& proxy,
                    std::vector<test_support::Fault> faults, Millis length);
  void start(const std::string& kind, const std::string& target, Millis length,
             std::function<void()> heal, const std::string& detail = {});

  void kill_pocketbase();
  void stop_pocketbase();
  void invalidate_tokens();
  void kill_daemon();
  void terminate_daemon();
  void fail_runner();

  ChaosPeers& peers_;
  DaemonSupervisor& daemon_;
  RunLog& log_;
  std::mt19937_64& rng_;
  FaultSettings settings_;
  std::vector<On> on_;
};

}  // namespace quillon::chaos
