// What one deposit discovery costs the client end to end: RpcClient posts the deposit query to
// the chain-node stand-in over loopback HTTP, and parses, reads and decodes every account of the
// answer. BM_StandInAnswer is the stand-in's own share (building and serialising the answer);
// the difference is the client's.
//
//   build/bin/program_accounts_bench

#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/json/serialize.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "devstack/chain_node.hpp"
#include "fixture.hpp"
#include "rpc_client/nonblocking/rpc_client.hpp"

namespace {

using bench::deposit_requests;
using bench::kProgram;
using rpc_client_api::AccountFilter;
using rpc_client_api::MemcmpBytes;

rpc_client_api::RpcProgramAccountsConfig deposit_query() {
  return {.filters = std::vector{AccountFilter::memcmp(0, MemcmpBytes::from_bytes({0})),
                                 AccountFilter::memcmp(236, MemcmpBytes::from_bytes({0}))},
          .account_config = {.encoding = sdk::UiAccountEncoding::kBase64,
                             .commitment = rpc_client_api::CommitmentConfig{
                                 rpc_client_api::CommitmentLevel::kProcessed}}};
}

void BM_ProgramAccountsOverHttp(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  devstack::ChainNodeStandIn node(deposit_requests(count));
  if (!node.start()) throw std::runtime_error("stand-in did not start");
  boost::asio::io_context io;
  rpc_client::RpcClient client = rpc_client::RpcClient::create(io.get_executor(), node.url());
  const sdk::Pubkey program = *sdk::Pubkey::from_str(kProgram);
  for (auto _ : state) {
    std::optional<rpc_client::Result<rpc_client::KeyedAccounts>> outcome;
    boost::asio::co_spawn(
        io, client.get_program_accounts_with_config(program, deposit_query()),
        [&](std::exception_ptr, rpc_client::Result<rpc_client::KeyedAccounts> result) {
          outcome = std::move(result);
        });
    // Pooled connections keep the context busy, so it runs only until the query is done.
    io.restart();
    while (!outcome && io.run_one() > 0) {
    }
    if (!outcome || !*outcome || (*outcome)->size() != count) {
      state.SkipWithError(outcome && !*outcome ? to_string(outcome->error()).c_str()
                                               : "the query did not return every account");
      break;
    }
    benchmark::DoNotOptimize(outcome);
  }
  state.counters["accounts"] = static_cast<double>(count);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * count));
}
BENCHMARK(BM_ProgramAccountsOverHttp)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_StandInAnswer(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  devstack::ChainNodeStandIn node(deposit_requests(count));
  const std::string request =
      R"({"jsonrpc":"2.0","id":0,"method":"getProgramAccounts","params":[")" +
      std::string(kProgram) + R"(",)" +
      boost::json::serialize(rpc_client_api::to_json(deposit_query())) + "]}";
  for (auto _ : state)
    benchmark::DoNotOptimize(node.answer(request));
  state.counters["accounts"] = static_cast<double>(count);
}
BENCHMARK(BM_StandInAnswer)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
