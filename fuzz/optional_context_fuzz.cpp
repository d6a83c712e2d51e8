// The result of a program-accounts query as the RpcClient reads it: keyed accounts, bare or
// wrapped in a context with the node's slot and API version. (Converting each entry into a key
// and an account is what the account target covers.)

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "fuzz_check.hpp"
#include "rpc_client_api/response.hpp"
#include "wire_fuzz.hpp"

namespace {

using rpc_client_api::RpcKeyedAccount;
using KeyedAccounts = std::vector<RpcKeyedAccount>;
using Answer = rpc_client_api::OptionalContext<KeyedAccounts>;

bool same_accounts(const KeyedAccounts& a, const KeyedAccounts& b) {
  return std::ranges::equal(a, b, [](const RpcKeyedAccount& x, const RpcKeyedAccount& y) {
    return x.pubkey == y.pubkey && x.account == y.account;
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::optional<boost::json::value> json = fuzz::parse_reply(fuzz::as_text(data, size));
  if (!json) return 0;
  sdk::wire::Result<Answer> answer = fuzz::read_record<Answer>(*json);
  if (!answer) {
    fuzz::check(
        answer.error().message == "data did not match any variant of untagged enum OptionalContext",
        "an answer that fits neither form fails with the untagged-enum error alone");
    return 0;
  }
  if (const auto* wrapped = std::get_if<rpc_client_api::Response<KeyedAccounts>>(&answer->value)) {
    // The context form carries the same accounts its "value" holds bare.
    const boost::json::value* value =
        json->is_object() ? json->get_object().if_contains("value") : &json->get_array().at(1);
    const sdk::wire::Result<KeyedAccounts> bare = sdk::wire::read<KeyedAccounts>(*value);
    fuzz::check(bare && same_accounts(*bare, wrapped->value),
                "a wrapped answer holds the accounts of its value");
  }
  return 0;
}
