// The fast reader of a program-accounts reply against the general path: whenever the reader
// gives addresses, the general path reads the same body without error and gives the same keys
// in the same order; and the body is left as it was. The first input byte picks how small the
// pieces are that the reader splits the list into, so that splitting is exercised too.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_check.hpp"
#include "rpc_client/program_accounts_reader.hpp"
#include "rpc_client/reply.hpp"
#include "rpc_client_api/response.hpp"
#include "sdk/pubkey.hpp"
#include "sdk/wire/reader.hpp"

namespace {

using KeyedAccounts = std::vector<rpc_client_api::RpcKeyedAccount>;

// The key texts the general path gives for `body`, or none where it reports an error.
std::optional<std::vector<std::string>> general_path(const std::string& body) {
  auto result = rpc_client::decode_reply(body);
  if (!result) return std::nullopt;
  auto answer = sdk::wire::read<rpc_client_api::OptionalContext<KeyedAccounts>>(*result);
  if (!answer) return std::nullopt;
  std::vector<std::string> texts;
  for (auto& keyed : std::move(*answer).into_value()) {
    auto key = sdk::Pubkey::from_str(keyed.pubkey);
    if (!key || !keyed.account.decode()) return std::nullopt;
    texts.push_back(key->to_string());
  }
  return texts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // 0 reads the list whole; otherwise pieces of 1 to 255 bytes, split wherever "},{" allows.
  const std::size_t piece_size =
      data[0] == 0 ? rpc_client::ProgramAccountsReader::kPieceSize : std::size_t{data[0]};
  const std::string original(fuzz::as_text(data + 1, size - 1));
  std::string body = original;
  const auto fast = rpc_client::ProgramAccountsReader(piece_size).read_addresses(body);
  fuzz::check(body == original, "the reader leaves the body as it was");
  if (!fast) return 0;
  const auto general = general_path(original);
  fuzz::check(general.has_value(), "a body the reader reads, the general path reads too");
  fuzz::check(*fast == *general, "the reader gives the general path's keys in its order");
  return 0;
}
