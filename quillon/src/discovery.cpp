#include "quillon/discovery.hpp"

#include "quillon/deposit_program_id.hpp"

namespace quillon {

sdk::Pubkey deposit_program_id() {
  return sdk::Pubkey(kDepositProgramIdBytes);
}

rpc_client_api::RpcProgramAccountsConfig deposit_query_config() {
  using rpc_client_api::AccountFilter;
  using rpc_client_api::MemcmpBytes;
  // Byte 0 and byte 236 of a deposit-request account are zero while the request is open.
  return rpc_client_api::RpcProgramAccountsConfig{
      .filters =
          std::vector<AccountFilter>{AccountFilter::memcmp(0, MemcmpBytes::from_bytes({0})),
                                     AccountFilter::memcmp(236, MemcmpBytes::from_bytes({0}))},
      .account_config = {.encoding = sdk::UiAccountEncoding::kBase64,
                         .commitment =
                             rpc_client_api::CommitmentConfig{
                                 rpc_client_api::CommitmentLevel::kProcessed}},
  };
}

DepositDiscovery::DepositDiscovery(boost::asio::any_io_executor executor, std::string rpc_url)
    : client_(rpc_client::RpcClient::create(std::move(executor), std::move(rpc_url))) {}

DepositDiscovery::DepositDiscovery(rpc_client::RpcClient client) : client_(std::move(client)) {}

boost::asio::awaitable<Result<std::vector<std::string>>> DepositDiscovery::discover() {
  // Only the addresses are used; every account is still read and decoded in full.
  auto pdas = co_await client_.get_program_account_addresses_with_config(deposit_program_id(),
                                                                         deposit_query_config());
  if (!pdas) co_return fail(rpc_client_api::client_error::to_string(pdas.error()));
  co_return std::move(*pdas);
}

}  // namespace quillon
