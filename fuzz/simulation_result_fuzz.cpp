// The result of a failed preflight simulation, which the chain node sends as the data of a
// JSON-RPC error: the transaction error with its instruction error, log lines, accounts, inner
// instructions and return data.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "fuzz_check.hpp"
#include "sdk/simulate_transaction_result.hpp"
#include "sdk/transaction_error.hpp"
#include "wire_fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::optional<sdk::RpcSimulateTransactionResult> result =
      fuzz::read_reply<sdk::RpcSimulateTransactionResult>(fuzz::as_text(data, size));
  if (!result) return 0;
  if (result->err) {
    // The error's text is what an operator reads in the log.
    fuzz::check(!sdk::to_string(*result->err).empty(), "every transaction error has a text");
    fuzz::check(!result->err->wire_name().empty(), "every transaction error has a wire name");
    if (result->err->kind() == sdk::TransactionErrorKind::kInstructionError) {
      fuzz::check(!sdk::to_string(result->err->instruction()).empty(),
                  "every instruction error has a text");
    }
  }
  if (result->accounts) {
    for (const std::optional<sdk::UiAccount>& account : *result->accounts) {
      if (account) static_cast<void>(account->decode());
    }
  }
  return 0;
}
