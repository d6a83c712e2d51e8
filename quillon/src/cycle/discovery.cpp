#include "quillon/cycle/discovery.hpp"

#include <memory>
#include <utility>

#include "deposit_program_ids.hpp"
#include "rpc_client/http_sender.hpp"

namespace quillon {
namespace {

// The chain node's transport with every send timed.
class TimedSender final : public rpc_client::RpcSender {
 public:
  TimedSender(std::unique_ptr<rpc_client::RpcSender> sender, metrics::LatencyHistogram& latency)
      : sender_(std::move(sender)), latency_(latency) {}

  boost::asio::awaitable<rpc_client::Result<boost::json::value>> send(
      rpc_client_api::RpcRequest request, boost::json::value params) const override {
    const metrics::RequestTimer timer(&latency_);
    co_return co_await sender_->send(request, std::move(params));
  }
  boost::asio::awaitable<std::optional<rpc_client::Result<std::string>>> send_for_body(
      rpc_client_api::RpcRequest request, boost::json::value params) const override {
    metrics::RequestTimer timer(&latency_);
    auto body = co_await sender_->send_for_body(request, std::move(params));
    if (!body) timer.dismiss();  // not offered: nothing was sent, `send` follows
    co_return body;
  }
  rpc_client::RpcTransportStats get_transport_stats() const override {
    return sender_->get_transport_stats();
  }
  std::string url() const override { return sender_->url(); }

 private:
  std::unique_ptr<rpc_client::RpcSender> sender_;
  metrics::LatencyHistogram& latency_;
};

rpc_client::RpcClient chain_client(boost::asio::any_io_executor executor, std::string rpc_url,
                                   metrics::LatencyHistogram* latency,
                                   std::optional<std::size_t> reply_limit) {
  auto sender = rpc_client::HttpSender::new_with_timeout(
      std::move(executor), std::move(rpc_url), rpc_client::kDefaultRpcTimeout, {}, reply_limit);
  if (latency == nullptr) return rpc_client::RpcClient(std::move(sender));
  return rpc_client::RpcClient(std::make_unique<TimedSender>(std::move(sender), *latency));
}

}  // namespace

sdk::Pubkey deposit_program_id() {
  return sdk::Pubkey(deposit_program_ids::kConfiguredBytes);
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
                                   metrics::LatencyHistogram* latency, bool addresses_only,
                                   std::optional<std::size_t> reply_limit)
    : DepositDiscovery(chain_client(std::move(executor), std::move(rpc_url), latency, reply_limit),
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
