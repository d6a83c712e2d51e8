#pragma once

// The configuration of a program-accounts query, in the order a chain node expects its members.

#include <array>
#include <boost/json/object.hpp>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "rpc_client_api/filter.hpp"
#include "sdk/ui_account.hpp"

namespace rpc_client_api {

// How settled the state a node reads from must be.
enum class CommitmentLevel : std::uint8_t { kProcessed, kConfirmed, kFinalized };

inline constexpr std::array<std::string_view, 3> kCommitmentLevelNames{"processed", "confirmed",
                                                                       "finalized"};
constexpr std::span<const std::string_view> wire_names(CommitmentLevel) {
  return kCommitmentLevelNames;
}

struct CommitmentConfig {
  CommitmentLevel commitment = CommitmentLevel::kFinalized;

  friend bool operator==(const CommitmentConfig&, const CommitmentConfig&) = default;
};

// Only this window of each account's data is returned.
struct UiDataSliceConfig {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

// The per-account options, written into the query object itself rather than nested.
struct AccountInfoOptions {
  std::optional<sdk::UiAccountEncoding> encoding;
  std::optional<UiDataSliceConfig> data_slice;
  std::optional<CommitmentConfig> commitment;
  std::optional<std::uint64_t> min_context_slot;
};

struct RpcProgramAccountsConfig {
  std::optional<std::vector<AccountFilter>> filters;
  AccountInfoOptions account_config;
  std::optional<bool> with_context;
  std::optional<bool> sort_results;
};

// {"filters", "encoding", "dataSlice", "commitment", "minContextSlot", "withContext",
// "sortResults"} in that order. Unset members are null, except "commitment", which is left out.
[[nodiscard]] boost::json::object to_json(const RpcProgramAccountsConfig& config);

}  // namespace rpc_client_api
