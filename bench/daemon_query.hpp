#pragma once

// Shared by the benchmarks that run a daemon's discovery against the chain-node stand-in: the
// deposit query exactly as a daemon's first discovery sends it, and a request of the same text
// sent ahead, so that the stand-in has built and compressed its answer before the daemon asks.

#include <httplib.h>

#include <boost/json/array.hpp>
#include <boost/json/serialize.hpp>
#include <chrono>
#include <cstddef>
#include <string>

#include "quillon/cycle/discovery.hpp"
#include "rpc_client_api/config.hpp"
#include "rpc_client_api/rpc_request.hpp"

namespace bench {

// The body of a daemon's first discovery request (request id 0).
inline std::string daemon_discovery_request(bool addresses_only) {
  return boost::json::serialize(rpc_client_api::build_request_json(
      rpc_client_api::RpcRequest(rpc_client_api::RpcMethod::kGetProgramAccounts), 0,
      boost::json::array{quillon::deposit_program_id().to_string(),
                         rpc_client_api::to_json(quillon::deposit_query_config(addresses_only))}));
}

// Sends `request` to the stand-in at `port` accepting gzip, as the daemon does: the size of the
// answer's JSON text once decompressed, or 0 when no answer came.
inline std::size_t warm_up_chain_node(int port, const std::string& request) {
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(std::chrono::minutes(10));
  auto answer = client.Post("/", {{"Accept-Encoding", "gzip"}}, request, "application/json");
  return answer && answer->status == 200 ? answer->body.size() : 0;
}

}  // namespace bench
