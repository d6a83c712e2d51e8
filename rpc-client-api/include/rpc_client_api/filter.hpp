#pragma once

// Server-side filters of a program-accounts query: the node returns only the accounts that match
// every filter.

#include <boost/json/value.hpp>
#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace rpc_client_api {

// The bytes a memcmp filter compares. The texts are passed on as held, without checking.
struct MemcmpBytes {
  struct Base58 {
    std::string text;
  };
  struct Base64 {
    std::string text;
  };
  struct Bytes {
    std::vector<std::uint8_t> bytes;
  };

  std::variant<Base58, Base64, Bytes> value;

  [[nodiscard]] static MemcmpBytes from_bytes(std::vector<std::uint8_t> bytes) {
    return MemcmpBytes{Bytes{std::move(bytes)}};
  }
  [[nodiscard]] static MemcmpBytes from_base58(std::string text) {
    return MemcmpBytes{Base58{std::move(text)}};
  }
  [[nodiscard]] static MemcmpBytes from_base64(std::string text) {
    return MemcmpBytes{Base64{std::move(text)}};
  }
};

// Matches when the account data holds `bytes` at `offset`.
struct Memcmp {
  std::uint64_t offset = 0;
  MemcmpBytes bytes;
};

struct AccountFilter {
  // Matches when the account data is exactly this long.
  struct DataSize {
    std::uint64_t size = 0;
  };
  // Matches token accounts in a valid state.
  struct TokenAccountState {};

  std::variant<DataSize, Memcmp, TokenAccountState> value;

  [[nodiscard]] static AccountFilter memcmp(std::uint64_t offset, MemcmpBytes bytes) {
    return AccountFilter{Memcmp{offset, std::move(bytes)}};
  }
  [[nodiscard]] static AccountFilter data_size(std::uint64_t size) {
    return AccountFilter{DataSize{size}};
  }
};

// {"dataSize":N}, {"memcmp":{"offset":N,"encoding":"base58|base64|bytes","bytes":...}} or
// "tokenAccountState"; the bytes form writes "bytes" as an array of numbers.
[[nodiscard]] boost::json::value to_json(const AccountFilter& filter);

}  // namespace rpc_client_api
