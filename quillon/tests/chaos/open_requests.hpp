#pragma once

// The deposit requests the chain node stand-in lists during a run. They open and close as the
// run goes; each is a PDA made from the run's seed and is never listed again once closed.

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "devstack/chain_node.hpp"
#include "evidence.hpp"
#include "run_log.hpp"

namespace quillon::chaos {

// The `n`-th PDA of the run with this seed.
[[nodiscard]] std::string pda_for(std::uint64_t seed, std::uint64_t n);

class OpenRequests {
 public:
  OpenRequests(devstack::ChainNodeStandIn& chain, RunLog& log, std::uint64_t seed);

  // Opens a new request and lists it from now; returns its PDA.
  std::string open();
  // Closes a request drawn with `rng` from those open.
  void close_one(std::mt19937_64& rng);
  [[nodiscard]] std::size_t open_count() const { return open_.size(); }
  [[nodiscard]] const std::vector<Listing>& listings() const { return listings_; }

 private:
  void publish();

  devstack::ChainNodeStandIn& chain_;
  RunLog& log_;
  std::uint64_t seed_;
  std::uint64_t made_ = 0;
  // Indexes into listings_ of the requests still open.
  std::vector<std::size_t> open_;
  std::vector<Listing> listings_;
};

}  // namespace quillon::chaos
