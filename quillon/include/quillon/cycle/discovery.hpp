#pragma once

// Deposit-request discovery: one program-accounts query per cycle for the accounts of the
// deposit program that look like open deposit requests.

#include <boost/asio/any_io_executor.hpp>
#include <cstddef>
#include <optional>

#include "quillon/cycle/deposit_source.hpp"
#include "quillon/metrics/latency.hpp"
#include "rpc_client/nonblocking/rpc_client.hpp"
#include "rpc_client_api/config.hpp"
#include "sdk/pubkey.hpp"

namespace quillon {

// The address of the deposit program, fixed when the daemon is built.
[[nodiscard]] sdk::Pubkey deposit_program_id();

// The query of one cycle: accounts whose data byte 0 and byte 236 are both 0x00, base64 data,
// processed commitment, nothing else set. With `addresses_only` the node is also asked for an
// empty slice of each account's data (offset 0, length 0): it still filters on the whole data,
// and the reply carries little more than the addresses.
[[nodiscard]] rpc_client_api::RpcProgramAccountsConfig deposit_query_config(
    bool addresses_only = false);

class DepositDiscovery final : public DepositSource {
 public:
  // Sends nothing and cannot fail: an unusable URL makes every discovery fail instead. Each
  // request to the chain node is timed into `latency` when given, from its start until its
  // reply has arrived or it failed, its pauses after 429 answers included. A reply longer than
  // `reply_limit` bytes once decoded is not read past it, and the discovery fails.
  DepositDiscovery(boost::asio::any_io_executor executor, std::string rpc_url,
                   metrics::LatencyHistogram* latency = nullptr, bool addresses_only = false,
                   std::optional<std::size_t> reply_limit = std::nullopt);
  explicit DepositDiscovery(rpc_client::RpcClient client, bool addresses_only = false);

  // The PDAs as base58 texts in the node's order, duplicates kept; or the client error's text
  // as the message.
  boost::asio::awaitable<Result<std::vector<std::string>>> discover() override;

  // The chain RPC sender's traffic totals; may be read while a discovery runs.
  [[nodiscard]] rpc_client::RpcTransportStats transport_stats() const {
    return client_.sender().get_transport_stats();
  }

 private:
  rpc_client::RpcClient client_;
  bool addresses_only_;
};

}  // namespace quillon
