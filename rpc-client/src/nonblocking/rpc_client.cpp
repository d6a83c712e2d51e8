#include "rpc_client/nonblocking/rpc_client.hpp"

#include <boost/json/array.hpp>

#include "../fatal.hpp"
#include "rpc_client/http_sender.hpp"

namespace rpc_client {

using rpc_client_api::RpcError;
using rpc_client_api::RpcKeyedAccount;
using rpc_client_api::RpcMethod;
using rpc_client_api::client_error::Error;

void detail::assert_params_shape(const boost::json::value& params) {
  if (!params.is_array() && !params.is_null()) {
    fatal("assertion failed: params.is_array() || params.is_null()");
  }
}

RpcClient RpcClient::create(boost::asio::any_io_executor executor, std::string url) {
  return RpcClient(
      HttpSender::new_with_timeout(std::move(executor), std::move(url), kDefaultRpcTimeout));
}

boost::asio::awaitable<Result<KeyedAccounts>> RpcClient::get_program_accounts_with_config(
    sdk::Pubkey program_id, rpc_client_api::RpcProgramAccountsConfig config) const {
  if (!config.account_config.commitment) config.account_config.commitment = commitment_;
  boost::json::array params;
  params.reserve(2);
  params.emplace_back(program_id.to_string());
  params.emplace_back(rpc_client_api::to_json(config));
  constexpr rpc_client_api::RpcRequest kRequest = RpcMethod::kGetProgramAccounts;
  auto accounts = co_await send<rpc_client_api::OptionalContext<std::vector<RpcKeyedAccount>>>(
      kRequest, std::move(params));
  if (!accounts) co_return std::unexpected(std::move(accounts).error());
  co_return parse_keyed_accounts(std::move(*accounts).into_value(), kRequest);
}

Result<KeyedAccounts> parse_keyed_accounts(std::vector<RpcKeyedAccount> accounts,
                                           rpc_client_api::RpcRequest request) {
  KeyedAccounts pairs;
  pairs.reserve(accounts.size());
  for (RpcKeyedAccount& keyed : accounts) {
    auto pubkey = sdk::Pubkey::from_str(keyed.pubkey);
    if (!pubkey) return std::unexpected(Error(RpcError{RpcError::ParseError{"Pubkey"}}, request));
    std::optional<sdk::Account> account = keyed.account.decode();
    if (!account) {
      return std::unexpected(Error(RpcError{RpcError::ParseError{"Account from rpc"}}, request));
    }
    pairs.emplace_back(*pubkey, std::move(*account));
  }
  return pairs;
}

}  // namespace rpc_client
