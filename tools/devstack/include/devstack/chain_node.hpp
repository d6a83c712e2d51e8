#pragma once

// Chain-node stand-in: answers JSON-RPC "getProgramAccounts" posted to "/" from a fixed set of
// accounts, with the node's memcmp and dataSize filters, data slices and account encodings,
// bare or wrapped in a context. Faults can be scripted: HTTP 429 with a retry-after, any
// status, a JSON-RPC error or a raw body. Every other method is answered "Method not found".
//
// The last few answers served over HTTP are kept, compressed as they were sent, for a request of
// the same text until the accounts or options change: a list of a million accounts takes seconds to
// build and compress, and a benchmark that asks again measures the client, not the stand-in.

#include <boost/json/value.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "devstack/background_server.hpp"

namespace devstack {

struct ChainAccount {
  std::string pubkey;  // base58
  std::uint64_t lamports = 0;
  std::string owner;  // base58 key of the owning program
  bool executable = false;
  std::uint64_t rent_epoch = 0;
  std::vector<std::uint8_t> data;
  // Reported as "space"; the data length when unset.
  std::optional<std::uint64_t> space;
};

// A fixture: a JSON array of objects with "pubkey", "lamports", "executable", "rentEpoch",
// "data" (the bytes as standard base64), and optionally "owner" (by default the deposit program
// id the tree was configured with) and "space". The error names the entry and member that is
// wrong.
[[nodiscard]] std::expected<std::vector<ChainAccount>, std::string> parse_chain_accounts(
    std::string_view json_text);
[[nodiscard]] std::expected<std::vector<ChainAccount>, std::string> load_chain_accounts(
    const std::filesystem::path& path);

// One scripted answer, given instead of serving a request. A body whose `headers` name a
// Content-Encoding is sent exactly as given, already encoded.
struct ChainNodeReply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // HTTP 429 with this "retry-after" value (none when empty).
  [[nodiscard]] static ChainNodeReply rate_limited(std::string retry_after);
  // HTTP 200 with {"jsonrpc":"2.0","error":{"code":..,"message":..[,"data":..]},"id":<id>}.
  [[nodiscard]] static ChainNodeReply rpc_error(std::int64_t code, std::string message,
                                                std::optional<boost::json::value> data = {});
  // This status with an empty body.
  [[nodiscard]] static ChainNodeReply status_only(int status);
  // HTTP 200 with exactly this body, sent as JSON.
  [[nodiscard]] static ChainNodeReply raw(std::string body);

  // When set, `body` is ignored and the answer is a JSON-RPC error answer with this "error"
  // member and the id of the request it answers.
  std::optional<boost::json::value> error;
};

struct ChainNodeOptions {
  // Wrap every result as {"context":{"apiVersion":"2.1.6","slot":<slot>},"value":<result>}.
  // A request whose configuration has "withContext": true is wrapped either way.
  bool with_context = false;
  std::uint64_t slot = 1;
};

class ChainNodeStandIn {
 public:
  // Serves HTTPS with `tls` when given.
  explicit ChainNodeStandIn(std::vector<ChainAccount> accounts = {}, ChainNodeOptions options = {},
                            const std::optional<TlsFiles>& tls = std::nullopt);

  std::expected<int, std::string> start(const std::string& host = "127.0.0.1", int port = 0);
  void stop() { server_.stop(); }
  [[nodiscard]] std::string url() const { return server_.url(); }
  // Every answer waits this long before it is written (BackgroundServer::set_latency).
  void set_latency(std::chrono::milliseconds latency) { server_.set_latency(latency); }

  void set_accounts(std::vector<ChainAccount> accounts);
  void set_options(ChainNodeOptions options);
  // The next `count` requests are answered 429 with this retry-after.
  void inject_rate_limit(int count, const std::string& retry_after = "1");
  // Queues an answer for a coming request; queued answers are used in order, before any
  // request is served.
  void enqueue_reply(ChainNodeReply reply);

  // The bodies of all requests received, in order.
  [[nodiscard]] std::vector<std::string> request_bodies() const;

  // Serves one JSON-RPC request body as the node would: the HTTP status and body of the answer.
  [[nodiscard]] std::pair<int, std::string> answer(std::string_view body) const;

 private:
  BackgroundServer server_;
  mutable std::mutex mutex_;
  std::vector<ChainAccount> accounts_;
  ChainNodeOptions options_;
  std::deque<ChainNodeReply> scripted_;
  std::vector<std::string> request_bodies_;
  struct Served {
    std::string request;
    bool gzip = false;
    int status = 0;
    std::string body;
  };
  std::vector<Served> served_;
  std::uint64_t generation_ = 0;  // of the accounts and options, which the kept answers are of
};

}  // namespace devstack
