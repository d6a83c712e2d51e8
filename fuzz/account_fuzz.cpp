// An account record as the chain node sends it in a program-accounts answer, read and then
// decoded into an Account.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "fuzz_check.hpp"
#include "sdk/account.hpp"
#include "sdk/ui_account.hpp"
#include "wire_fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::optional<sdk::UiAccount> wire =
      fuzz::read_reply<sdk::UiAccount>(fuzz::as_text(data, size));
  if (!wire) return 0;
  const std::optional<sdk::Account> account = wire->decode();
  fuzz::check(account == wire->decode(), "decoding an account is deterministic");
  if (!account) return 0;
  fuzz::check(account->lamports == wire->lamports && account->executable == wire->executable &&
                  account->rent_epoch == wire->rent_epoch,
              "a decoded account keeps the numbers and flags it was sent with");
  fuzz::check(account->data == wire->data.decode(), "a decoded account holds its decoded data");
  fuzz::check(account->data.size() <= sdk::kMaxAccountDataLength,
              "decoded account data stays within the largest account");
  // Every base58 text that decodes to a key is that key's own text.
  fuzz::check(account->owner.to_string() == wire->owner,
              "the owner key prints as the text it was read from");
  return 0;
}
