#pragma once

// Shared by the benchmarks: a program-accounts reply as the chain-node stand-in writes it, and
// a timer that reports the median of repeated runs.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "deposit_program_ids.hpp"
#include "devstack/chain_node.hpp"
#include "sdk/pubkey.hpp"

namespace bench {

// The program the daemon of this build asks for, so that its discovery finds these accounts.
inline const std::string kProgram(deposit_program_ids::kConfigured);

// `count` open deposit requests with `data_size` data bytes each, owned by kProgram.
inline std::vector<devstack::ChainAccount> deposit_requests(std::size_t count,
                                                            std::size_t data_size = 300) {
  std::mt19937_64 random(1);
  std::vector<devstack::ChainAccount> accounts;
  accounts.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    sdk::Pubkey::Bytes key{};
    for (std::uint8_t& byte : key)
      byte = static_cast<std::uint8_t>(random());
    std::vector<std::uint8_t> data(data_size);
    for (std::uint8_t& byte : data)
      byte = static_cast<std::uint8_t>(random());
    // Open requests: the bytes the deposit query filters on are zero.
    if (data_size > 236) data[0] = data[236] = 0;
    accounts.push_back(devstack::ChainAccount{.pubkey = sdk::Pubkey(key).to_string(),
                                              .lamports = 2718281,
                                              .owner = kProgram,
                                              .rent_epoch = 18446744073709551615ull,
                                              .data = std::move(data)});
  }
  return accounts;
}

// The deposit query as the daemon posts it.
inline std::string deposit_query_request() {
  return std::string(R"({"jsonrpc":"2.0","id":0,"method":"getProgramAccounts","params":[")") +
         kProgram + R"(",{"encoding":"base64","commitment":"processed","filters":null}]})";
}

// The median wall time of `runs` calls of `work`, in seconds.
template <typename Work>
double median_seconds(int runs, Work&& work) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    work();
    times.push_back(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  std::ranges::sort(times);
  return times[times.size() / 2];
}

}  // namespace bench
