#include "rpc_client/nonblocking/rpc_client.hpp"

#include <boost/json/array.hpp>

#include "diagnostics/fatal.hpp"
#include "rpc_client/http_sender.hpp"
#include "rpc_client/program_accounts_reader.hpp"

namespace rpc_client {

using rpc_client_api::RpcError;
using rpc_client_api::RpcKeyedAccount;
using rpc_client_api::RpcMethod;
using rpc_client_api::client_error::Error;

void detail::assert_params_shape(const boost::json::value& params) {
  if (!params.is_array() && !params.is_null()) {
    diagnostics::fatal("assertion failed: params.is_array() || params.is_null()");
  }
}

RpcClient RpcClient::create(boost::asio::any_io_executor executor, std::string url) {
  return RpcClient(
      HttpSender::new_with_timeout(std::move(executor), std::move(url), kDefaultRpcTimeout));
}

namespace {

constexpr rpc_client_api::RpcRequest kProgramAccounts = RpcMethod::kGetProgramAccounts;

using WireAccounts = rpc_client_api::OptionalContext<std::vector<RpcKeyedAccount>>;

boost::json::array program_accounts_params(const sdk::Pubkey& program_id,
                                           const rpc_client_api::RpcProgramAccountsConfig& config,
                                           rpc_client_api::CommitmentConfig default_commitment) {
  rpc_client_api::RpcProgramAccountsConfig sent = config;
  if (!sent.account_config.commitment) sent.account_config.commitment = default_commitment;
  boost::json::array params;
  params.reserve(2);
  params.emplace_back(program_id.to_string());
  params.emplace_back(rpc_client_api::to_json(sent));
  return params;
}

Result<std::vector<std::string>> addresses_of(Result<KeyedAccounts> accounts) {
  if (!accounts) return std::unexpected(std::move(accounts).error());
  std::vector<std::string> addresses;
  addresses.reserve(accounts->size());
  for (const auto& [address, account] : *accounts)
    addresses.push_back(address.to_string());
  return addresses;
}

}  // namespace

boost::asio::awaitable<Result<KeyedAccounts>> RpcClient::get_program_accounts_with_config(
    sdk::Pubkey program_id, rpc_client_api::RpcProgramAccountsConfig config) const {
  auto accounts = co_await send<WireAccounts>(
      kProgramAccounts, program_accounts_params(program_id, config, commitment_));
  if (!accounts) co_return std::unexpected(std::move(accounts).error());
  co_return parse_keyed_accounts(std::move(*accounts).into_value(), kProgramAccounts);
}

boost::asio::awaitable<Result<std::vector<std::string>>>
RpcClient::get_program_account_addresses_with_config(
    sdk::Pubkey program_id, rpc_client_api::RpcProgramAccountsConfig config) const {
  std::optional<Result<std::string>> body = co_await sender_->send_for_body(
      kProgramAccounts, program_accounts_params(program_id, config, commitment_));
  if (!body) {
    co_return addresses_of(co_await get_program_accounts_with_config(program_id, config));
  }
  if (!*body) {
    body->error().request = kProgramAccounts;
    co_return std::unexpected(std::move(*body).error());
  }
  // The reader checks what the general path checks and gives up on anything unusual; the
  // general path then gives the answer, errors included. The list is moved out: a copy of
  // 100,000 texts would be made while the body is still held.
  if (auto addresses = ProgramAccountsReader().read_addresses(**body)) {
    co_return std::move(*addresses);
  }
  auto accounts = read_result<WireAccounts>(decode_reply(**body), kProgramAccounts);
  if (!accounts) co_return std::unexpected(std::move(accounts).error());
  co_return addresses_of(parse_keyed_accounts(std::move(*accounts).into_value(), kProgramAccounts));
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
