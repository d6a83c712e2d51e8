#include "open_requests.hpp"

#include "deposit_fixtures.hpp"
#include "sdk/pubkey.hpp"

namespace quillon::chaos {

std::string pda_for(std::uint64_t seed, std::uint64_t n) {
  std::seed_seq sequence{seed, n};
  std::mt19937_64 bits(sequence);
  sdk::Pubkey::Bytes bytes;
  for (std::uint8_t& byte : bytes)
    byte = static_cast<std::uint8_t>(bits());
  return sdk::Pubkey(bytes).to_string();
}

OpenRequests::OpenRequests(devstack::ChainNodeStandIn& chain, RunLog& log, std::uint64_t seed)
    : chain_(chain), log_(log), seed_(seed) {}

std::string OpenRequests::open() {
  const std::string pda = pda_for(seed_, made_++);
  // Listed from a moment after it was published and until a moment before it was taken back,
  // so that no listing claims more than the node answered.
  open_.push_back(listings_.size());
  listings_.push_back({.pda = pda});
  publish();
  listings_.back().opened = log_.now();
  log_.note("opened " + pda);
  return pda;
}

void OpenRequests::close_one(std::mt19937_64& rng) {
  if (open_.empty()) return;
  const std::size_t pick = std::uniform_int_distribution<std::size_t>(0, open_.size() - 1)(rng);
  Listing& listing = listings_[open_[pick]];
  listing.closed = log_.now();
  open_.erase(open_.begin() + static_cast<std::ptrdiff_t>(pick));
  publish();
  log_.note("closed " + listing.pda);
}

void OpenRequests::publish() {
  std::vector<devstack::ChainAccount> accounts;
  for (std::size_t index : open_)
    accounts.push_back(test_support::open_deposit_request(listings_[index].pda));
  chain_.set_accounts(std::move(accounts));
}

}  // namespace quillon::chaos
