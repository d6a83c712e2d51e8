#include "quillon/discovery.hpp"

#include "quillon/deposit_program_id.hpp"

namespace quillon {

sdk::Pubkey deposit_program_id() {
  return sdk::Pubkey(kDepositProgramIdBytes);
}

rpc_client_api::RpcProgramAccountsConfig deposit_query_config(bool addresses_only) {
  using rpc_client_api::AccountFilter;
  using rpc_client_api::MemcmpBytes;
  // Byte 0 and byte 236 of a deposit-request account are zero while the request is open.
  rpc_client_api::RpcProgramAccountsConfig config{
      .filters =
          std::vector<AccountFilter>{AccountFilter::memcmp(0, MemcmpBytes::from_bytes({0})),
                                     AccountFilter::memcmp(236, MemcmpBytes::from_bytes({0}))},
      .account_config = {.encoding = sdk::UiAccountEncoding::kBase64,
                         .commitment =
                             rpc_client_api::CommitmentConfig{
                                 rpc_client_api::CommitmentLevel::kProcessed}},
  };
  if (addresses_only) {
    config.account_config.data_slice = rpc_client_api::UiDataSliceConfig{.offset = 0, .length = 0};
  }
  return config;
}

DepositDiscovery::DepositDiscovery(boost::asio::any_io_executor executor, std::string rpc_url,
                                   bool addresses_only)
    : DepositDiscovery(rpc_client::RpcClient::create(std::move(executor), std::move(rpc_url)),
                       addresses_only) {}

DepositDiscovery::DepositDiscovery(rpc_client::RpcClient client, bool addresses_only)
    : client_(std::move(client)), addresses_only_(addresses_only) {}

boost::asio::awaitable<Result<std::vector<std::string>>> DepositDiscovery::discover() {
  // Only the addresses are used; whatever data the node sends is still read and checked.
  auto pdas = co_await client_.get_program_account_addresses_with_config(
      deposit_program_id(), deposit_query_config(addresses_only_));
  if (!pdas) co_return fail(rpc_client_api::client_error::to_string(pdas.error()));
  co_return std::move(*pdas);
}

}  // namespace quillon
