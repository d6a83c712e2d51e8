#pragma once

// The asynchronous chain RPC client: a transport and a default commitment, a generic `send`,
// and the program-accounts query.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "rpc_client/rpc_sender.hpp"
#include "rpc_client_api/config.hpp"
#include "rpc_client_api/response.hpp"
#include "rpc_client_api/rpc_request.hpp"
#include "sdk/account.hpp"
#include "sdk/pubkey.hpp"
#include "sdk/wire/reader.hpp"

namespace rpc_client {

// The limit of one HTTP exchange, and the idle time of a pooled connection.
inline constexpr std::chrono::seconds kDefaultRpcTimeout{30};

using KeyedAccounts = std::vector<std::pair<sdk::Pubkey, sdk::Account>>;

namespace detail {
// Stops the program unless `params` is an array or null: any other shape is a programming error.
void assert_params_shape(const boost::json::value& params);
}  // namespace detail

class RpcClient {
 public:
  // A client posting to `url` through an HttpSender with a 30-second limit per exchange, and the
  // default commitment finalized. The URL is not examined: an unusable one makes every call
  // fail with an HTTP error.
  [[nodiscard]] static RpcClient create(boost::asio::any_io_executor executor, std::string url);

  // A client over any transport (tests use fakes).
  explicit RpcClient(std::unique_ptr<RpcSender> sender,
                     rpc_client_api::CommitmentConfig commitment = {})
      : sender_(std::move(sender)), commitment_(commitment) {}

  // Calls `request` with `params` (an array or null; anything else stops the program) and reads
  // the result as T. Every error carries `request` as its tag.
  template <typename T>
  [[nodiscard]] boost::asio::awaitable<Result<T>> send(rpc_client_api::RpcRequest request,
                                                       boost::json::value params) const;

  // The accounts owned by `program_id` that pass the filters of `config`, in the node's order.
  // Without a commitment in `config` the client's default is sent. The answer may come bare or
  // wrapped in a context; the context is dropped. The first entry that does not convert fails
  // the whole call.
  [[nodiscard]] boost::asio::awaitable<Result<KeyedAccounts>> get_program_accounts_with_config(
      sdk::Pubkey program_id, rpc_client_api::RpcProgramAccountsConfig config) const;

  // The same query, giving only the accounts' addresses as base58 texts: every entry is still
  // read, checked and decoded in full, with the same errors, but the accounts are not kept. The
  // common form of the reply is read without building a JSON tree (ProgramAccountsReader).
  [[nodiscard]] boost::asio::awaitable<Result<std::vector<std::string>>>
  get_program_account_addresses_with_config(sdk::Pubkey program_id,
                                            rpc_client_api::RpcProgramAccountsConfig config) const;

  [[nodiscard]] rpc_client_api::CommitmentConfig commitment() const { return commitment_; }
  [[nodiscard]] const RpcSender& sender() const { return *sender_; }

 private:
  std::unique_ptr<RpcSender> sender_;
  rpc_client_api::CommitmentConfig commitment_;
};

// Converts each entry's key text and wire account; fails with the RPC parse error "Pubkey" or
// "Account from rpc", tagged with `request`, at the first entry that does not convert.
[[nodiscard]] Result<KeyedAccounts> parse_keyed_accounts(
    std::vector<rpc_client_api::RpcKeyedAccount> accounts, rpc_client_api::RpcRequest request);

// Reads a transport's result as T; every error gets `request` as its tag.
template <typename T>
[[nodiscard]] Result<T> read_result(Result<boost::json::value> result,
                                    rpc_client_api::RpcRequest request) {
  if (!result) {
    result.error().request = request;
    return std::unexpected(std::move(result).error());
  }
  sdk::wire::Result<T> decoded = sdk::wire::read<T>(*result);
  if (!decoded) {
    return std::unexpected(
        rpc_client_api::client_error::Error(std::move(decoded).error(), request));
  }
  return std::move(*decoded);
}

template <typename T>
boost::asio::awaitable<Result<T>> RpcClient::send(rpc_client_api::RpcRequest request,
                                                  boost::json::value params) const {
  detail::assert_params_shape(params);
  co_return read_result<T>(co_await sender_->send(request, std::move(params)), request);
}

}  // namespace rpc_client
