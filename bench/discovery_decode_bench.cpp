// Discovery decode: from the bytes of a program-accounts reply of 100,000 accounts (300 data
// bytes each, base64) to the list of PDA texts, against simdjson's DOM parse of the same bytes
// measured in the same run. Boost.JSON's parse alone and the general path (Boost.JSON tree and
// wire readers, which every other reply takes) are shown beside it.
//
//   build-bench/bin/discovery_decode_bench [accounts]

#include <simdjson.h>

#include <boost/json/parse.hpp>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "fixture.hpp"
#include "rpc_client/http_sender.hpp"
#include "rpc_client/nonblocking/rpc_client.hpp"
#include "rpc_client/program_accounts_reader.hpp"

namespace {

using rpc_client_api::RpcMethod;

std::size_t general_path(const std::string& body) {
  auto accounts = rpc_client::read_result<
      rpc_client_api::OptionalContext<std::vector<rpc_client_api::RpcKeyedAccount>>>(
      rpc_client::decode_reply(body), RpcMethod::kGetProgramAccounts);
  if (!accounts) throw std::runtime_error("general path failed");
  auto pairs = rpc_client::parse_keyed_accounts(std::move(*accounts).into_value(),
                                                RpcMethod::kGetProgramAccounts);
  if (!pairs) throw std::runtime_error("general path failed");
  std::vector<std::string> texts;
  texts.reserve(pairs->size());
  for (const auto& [key, account] : *pairs)
    texts.push_back(key.to_string());
  return texts.size();
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t count = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100000;
  std::string body;
  {
    devstack::ChainNodeStandIn node(bench::deposit_requests(count));
    body = node.answer(bench::deposit_query_request()).second;
  }
  body.reserve(body.size() + simdjson::SIMDJSON_PADDING);
  const int runs = 15;

  simdjson::dom::parser dom;
  const double simdjson_dom = bench::median_seconds(runs, [&] {
    simdjson::dom::element root;
    if (dom.parse(body.data(), body.size(), false).get(root)) throw std::runtime_error("parse");
  });
  const double boost_parse = bench::median_seconds(runs, [&] {
    boost::json::value value = boost::json::parse(body);
    if (!value.is_object()) throw std::runtime_error("parse");
  });
  const double general = bench::median_seconds(5, [&] {
    if (general_path(body) != count) throw std::runtime_error("count");
  });
  rpc_client::ProgramAccountsReader warm_reader;
  const double warm = bench::median_seconds(runs, [&] {
    auto texts = warm_reader.read_addresses(body);
    if (!texts || texts->size() != count) throw std::runtime_error("reader declined");
  });
  // As the daemon does it: a reader made for one reply, its buffers touched afresh.
  const double fresh = bench::median_seconds(runs, [&] {
    auto texts = rpc_client::ProgramAccountsReader().read_addresses(body);
    if (!texts || texts->size() != count) throw std::runtime_error("reader declined");
  });

  std::printf("discovery decode: %zu accounts, reply %.1f MB\n", count, body.size() / 1e6);
  std::printf("  %-44s %9s %8s\n", "step", "ms", "ratio");
  auto row = [&](const char* name, double seconds) {
    std::printf("  %-44s %9.2f %8.2f\n", name, seconds * 1e3, seconds / simdjson_dom);
  };
  row("simdjson DOM parse only (reference)", simdjson_dom);
  row("Boost.JSON parse only", boost_parse);
  row("general path: Boost.JSON + wire readers", general);
  row("address reader, buffers reused", warm);
  row("address reader, fresh buffers (daemon)", fresh);
  std::printf("  target: address reader at most 1.5\n");
  return 0;
}
