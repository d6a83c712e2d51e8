#pragma once

// The closed vocabulary of JSON-RPC methods a chain node can be asked, and the JSON-RPC 2.0
// envelope every call is posted in.

#include <fmt/format.h>

#include <boost/json/value.hpp>
#include <cstdint>
#include <string>
#include <string_view>

namespace rpc_client_api {

// One table: the enumerator and the exact text sent on the wire, in declaration order. Two wire
// names begin with a capital letter and "getHighestSnapshotSlot" is out of alphabetical order;
// both are how chain nodes spell them.
#define RPC_CLIENT_API_RPC_METHODS(X)                                         \
  X(DeregisterNode, "deregisterNode")                                         \
  X(GetAccountInfo, "getAccountInfo")                                         \
  X(GetBalance, "getBalance")                                                 \
  X(GetBlock, "getBlock")                                                     \
  X(GetBlockHeight, "getBlockHeight")                                         \
  X(GetBlockProduction, "getBlockProduction")                                 \
  X(GetBlocks, "getBlocks")                                                   \
  X(GetBlocksWithLimit, "getBlocksWithLimit")                                 \
  X(GetBlockTime, "getBlockTime")                                             \
  X(GetClusterNodes, "getClusterNodes")                                       \
  X(GetEpochInfo, "getEpochInfo")                                             \
  X(GetEpochSchedule, "getEpochSchedule")                                     \
  X(GetFeeForMessage, "getFeeForMessage")                                     \
  X(GetFirstAvailableBlock, "getFirstAvailableBlock")                         \
  X(GetGenesisHash, "getGenesisHash")                                         \
  X(GetHealth, "getHealth")                                                   \
  X(GetIdentity, "getIdentity")                                               \
  X(GetInflationGovernor, "getInflationGovernor")                             \
  X(GetInflationRate, "getInflationRate")                                     \
  X(GetInflationReward, "getInflationReward")                                 \
  X(GetLargestAccounts, "getLargestAccounts")                                 \
  X(GetLatestBlockhash, "getLatestBlockhash")                                 \
  X(GetLeaderSchedule, "getLeaderSchedule")                                   \
  X(GetMaxRetransmitSlot, "getMaxRetransmitSlot")                             \
  X(GetMaxShredInsertSlot, "getMaxShredInsertSlot")                           \
  X(GetMinimumBalanceForRentExemption, "getMinimumBalanceForRentExemption")   \
  X(GetMultipleAccounts, "getMultipleAccounts")                               \
  X(GetProgramAccounts, "getProgramAccounts")                                 \
  X(GetRecentPerformanceSamples, "getRecentPerformanceSamples")               \
  X(GetRecentPrioritizationFees, "getRecentPrioritizationFees")               \
  X(GetHighestSnapshotSlot, "getHighestSnapshotSlot")                         \
  X(GetSignaturesForAddress, "getSignaturesForAddress")                       \
  X(GetSignatureStatuses, "getSignatureStatuses")                             \
  X(GetSlot, "getSlot")                                                       \
  X(GetSlotLeader, "getSlotLeader")                                           \
  X(GetSlotLeaders, "getSlotLeaders")                                         \
  X(GetStorageTurn, "getStorageTurn")                                         \
  X(GetStorageTurnRate, "getStorageTurnRate")                                 \
  X(GetSlotsPerSegment, "getSlotsPerSegment")                                 \
  X(GetStakeMinimumDelegation, "getStakeMinimumDelegation")                   \
  X(GetStoragePubkeysForSlot, "getStoragePubkeysForSlot")                     \
  X(GetSupply, "getSupply")                                                   \
  X(GetTokenAccountBalance, "getTokenAccountBalance")                         \
  X(GetTokenAccountsByDelegate, "getTokenAccountsByDelegate")                 \
  X(GetTokenAccountsByOwner, "getTokenAccountsByOwner")                       \
  X(GetTokenLargestAccounts, "getTokenLargestAccounts")                       \
  X(GetTokenSupply, "getTokenSupply")                                         \
  X(GetTransaction, "getTransaction")                                         \
  X(GetTransactionCount, "getTransactionCount")                               \
  X(GetVersion, "getVersion")                                                 \
  X(GetVoteAccounts, "getVoteAccounts")                                       \
  X(IsBlockhashValid, "isBlockhashValid")                                     \
  X(MinimumLedgerSlot, "minimumLedgerSlot")                                   \
  X(RegisterNode, "registerNode")                                             \
  X(RequestAirdrop, "requestAirdrop")                                         \
  X(SendTransaction, "sendTransaction")                                       \
  X(SimulateTransaction, "simulateTransaction")                               \
  X(SignVote, "signVote")                                                     \
  X(SubmitCrossChainDeposit, "submitCrossChainDeposit")                       \
  X(SubmitCrossChainCompleteSwap, "submitCrossChainCompleteSwap")             \
  X(SubmitCrossChainCompleteWithdrawal, "submitCrossChainCompleteWithdrawal") \
  X(SubmitCrossChainClaim, "submitCrossChainClaim")                           \
  X(SubmitCrossChainMessage, "submitCrossChainMessage")                       \
  X(SignCrossChainSwap, "SignCrossChainSwap")                                 \
  X(SignCrossChainWithdrawal, "SignCrossChainWithdrawal")                     \
  X(GetCrossChainMessageSignatures, "getCrossChainMessageSignatures")         \
  X(SignCrossChainInvalidation, "signCrossChainInvalidation")                 \
  X(GetCrossChainSwapSignatures, "getCrossChainSwapSignatures")               \
  X(GetCrossChainWithdrawalSignatures, "getCrossChainWithdrawalSignatures")   \
  X(GetInvalidateSignatures, "getInvalidateSignatures")                       \
  X(GetBlsMerkleRootSignatures, "getBlsMerkleRootSignatures")                 \
  X(GetBlsMerkleRoot, "getBlsMerkleRoot")                                     \
  X(GetBlsMerkleProof, "getBlsMerkleProof")                                   \
  X(GetCrossChainInfo, "getCrossChainInfo")                                   \
  X(GetEpochValidators, "getEpochValidators")

enum class RpcMethod : std::uint8_t {
  kCustom,
#define RPC_CLIENT_API_ENUMERATOR(name, wire) k##name,
  RPC_CLIENT_API_RPC_METHODS(RPC_CLIENT_API_ENUMERATOR)
#undef RPC_CLIENT_API_ENUMERATOR
};

// A JSON-RPC method: one of the named methods, or a custom method whose name the caller supplies.
// A small value, freely copied. A custom request only views its text: the caller keeps that text
// alive for as long as any copy of the request (a string literal always is).
class RpcRequest {
 public:
  // Implicit, so that a named method reads as a request: `send(RpcMethod::kGetSlot, ...)`.
  constexpr RpcRequest(RpcMethod method) noexcept : method_(method) {}

  [[nodiscard]] static constexpr RpcRequest custom(std::string_view method_name) noexcept {
    RpcRequest request(RpcMethod::kCustom);
    request.custom_name_ = method_name;
    return request;
  }

  [[nodiscard]] constexpr RpcMethod method() const noexcept { return method_; }

  // The text sent as "method"; for a custom request the caller's text, byte for byte.
  [[nodiscard]] std::string_view method_name() const noexcept;

  // Two custom requests are equal when their texts are.
  friend bool operator==(const RpcRequest& a, const RpcRequest& b) noexcept {
    return a.method_ == b.method_ && a.custom_name_ == b.custom_name_;
  }

 private:
  RpcMethod method_;
  std::string_view custom_name_;
};

// The text form of a request is its method name.
[[nodiscard]] inline std::string to_string(const RpcRequest& request) {
  return std::string(request.method_name());
}

// The JSON-RPC 2.0 envelope {"jsonrpc":"2.0","id":<id>,"method":<name>,"params":<params>}, members
// in exactly that order. `params` is moved in unchanged; null stays a "params" member.
[[nodiscard]] boost::json::value build_request_json(RpcRequest request, std::uint64_t id,
                                                    boost::json::value params);

}  // namespace rpc_client_api

template <>
struct fmt::formatter<rpc_client_api::RpcRequest> : fmt::formatter<std::string_view> {
  auto format(const rpc_client_api::RpcRequest& request, fmt::format_context& context) const {
    return fmt::formatter<std::string_view>::format(request.method_name(), context);
  }
};
