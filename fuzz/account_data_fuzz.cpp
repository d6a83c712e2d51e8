// Account data in its three wire forms (base58 text, interpreted data, text and encoding pair),
// read and decoded into bytes.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "fuzz_check.hpp"
#include "sdk/base58.hpp"
#include "sdk/base64.hpp"
#include "sdk/ui_account.hpp"
#include "wire_fuzz.hpp"

namespace {

using sdk::UiAccountData;
using sdk::UiAccountEncoding;
using Bytes = std::vector<std::uint8_t>;

// What decode must give for the data, as far as it can be said without decoding: the texts
// that decode have exactly one encoding of their bytes, so printing the bytes again must give
// the text back.
void check_decoded(const UiAccountData& data, const std::optional<Bytes>& bytes) {
  if (std::holds_alternative<sdk::ParsedAccount>(data.value)) {
    fuzz::check(!bytes, "interpreted data decodes to no bytes");
    return;
  }
  if (const auto* bare = std::get_if<UiAccountData::BareString>(&data.value)) {
    if (bytes) fuzz::check(sdk::base58::encode(*bytes) == bare->text, "bare base58 is canonical");
    return;
  }
  const auto& binary = std::get<UiAccountData::Binary>(data.value);
  switch (binary.encoding) {
    case UiAccountEncoding::kBinary:
    case UiAccountEncoding::kJsonParsed:
      fuzz::check(!bytes, "the binary and jsonParsed encodings decode to no bytes");
      return;
    case UiAccountEncoding::kBase58:
      if (bytes) fuzz::check(sdk::base58::encode(*bytes) == binary.text, "base58 is canonical");
      return;
    case UiAccountEncoding::kBase64:
      if (bytes) fuzz::check(sdk::base64::encode(*bytes) == binary.text, "base64 is canonical");
      return;
    case UiAccountEncoding::kBase64Zstd:
      if (bytes) {
        fuzz::check(bytes->size() <= sdk::kMaxAccountDataLength,
                    "decompressed data stays within the largest account");
        fuzz::check(sdk::base64::decode(binary.text).has_value(),
                    "compressed data decodes only from valid base64");
      }
      return;
  }
  fuzz::check(false, "every encoding is handled");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::optional<boost::json::value> json = fuzz::parse_reply(fuzz::as_text(data, size));
  if (!json) return 0;
  const sdk::wire::Result<UiAccountData> account_data = fuzz::read_record<UiAccountData>(*json);
  if (!account_data) {
    // The errors of the single alternatives are dropped.
    fuzz::check(account_data.error().message ==
                    "data did not match any variant of untagged enum UiAccountData",
                "data that fits no form fails with the untagged-enum error alone");
    return 0;
  }
  const std::optional<Bytes> bytes = account_data->decode();
  fuzz::check(bytes == account_data->decode(), "decoding data is deterministic");
  check_decoded(*account_data, bytes);
  return 0;
}
