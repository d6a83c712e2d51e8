/*
 * Turns account data as a node sends it in JSON into raw bytes and a plain Account. The readers
 * fill UiAccountData with one of three forms: a bare string, a parsed account, or text paired with
 * its encoding. Decoding is a separate, later step that picks the decoder by form and encoding,
 * and gives an empty optional when there are no bytes to be had. UiAccount::decode builds on it
 * and adds the owner key.
 */
#include "sdk/ui_account.hpp"

#include <utility>

#include "sdk/base58.hpp"
#include "sdk/base64.hpp"
#include "sdk/zstd.hpp"

namespace sdk {
namespace {

std::optional<std::vector<std::uint8_t>> decode_base58(std::string_view text) {
  // Tested first, so text over the limit costs no decoding work.
  if (text.size() > kMaxBase58DataLength) return std::nullopt;
  return base58::decode(text);
}

std::optional<std::vector<std::uint8_t>> decode_binary(const UiAccountData::Binary& binary) {
  switch (binary.encoding) {
    // These two encodings give no bytes when they appear as the tag of a text pair.
    case UiAccountEncoding::kBinary:
    case UiAccountEncoding::kJsonParsed:
      return std::nullopt;
    case UiAccountEncoding::kBase58:
      return decode_base58(binary.text);
    case UiAccountEncoding::kBase64:
      return base64::decode(binary.text);
    case UiAccountEncoding::kBase64Zstd: {
      // Two layers are undone in reverse order: base64 gives the compressed bytes, then zstd
      // expands them. The account size limit is passed along as a bound for the output.
      const std::optional<std::vector<std::uint8_t>> compressed = base64::decode(binary.text);
      if (!compressed) return std::nullopt;
      return zstd::decompress(*compressed, kMaxAccountDataLength);
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> UiAccountData::decode() const {
  // A bare string carries no encoding tag and is taken as base58.
  if (const auto* bare = std::get_if<BareString>(&value)) return decode_base58(bare->text);
  if (const auto* binary = std::get_if<Binary>(&value)) return decode_binary(*binary);
  // What remains is the parsed form, which has no raw bytes to return.
  return std::nullopt;
}

std::optional<Account> UiAccount::decode() const {
  std::optional<std::vector<std::uint8_t>> bytes = data.decode();
  if (!bytes) return std::nullopt;
  // The owner arrives as text and is not checked until here, so an account can be read from JSON
  // and still fail to decode.
  const std::expected<Pubkey, PubkeyParseError> owner_key = Pubkey::from_str(owner);
  if (!owner_key) return std::nullopt;
  return Account{.lamports = lamports,
                 .data = std::move(*bytes),
                 .owner = *owner_key,
                 .executable = executable,
                 .rent_epoch = rent_epoch};
}

}  // namespace sdk

namespace sdk::wire {

Result<UiAccountData::BareString> Reader<UiAccountData::BareString>::read(
    const boost::json::value& json) {
  Result<std::string> text = wire::read<std::string>(json);
  if (!text) return std::unexpected(std::move(text).error());
  return UiAccountData::BareString{std::move(*text)};
}

Result<UiAccountData::Binary> Reader<UiAccountData::Binary>::read(const boost::json::value& json) {
  // The text comes first and the encoding second, matching the order of the members filled below.
  Result<std::pair<std::string, UiAccountEncoding>> pair =
      wire::read<std::pair<std::string, UiAccountEncoding>>(json);
  if (!pair) return std::unexpected(std::move(pair).error());
  return UiAccountData::Binary{std::move(pair->first), pair->second};
}

Result<UiAccountData> Reader<UiAccountData>::read(const boost::json::value& json) {
  using Data = UiAccountData;
  Result<std::variant<Data::BareString, ParsedAccount, Data::Binary>> value =
      read_untagged<Data::BareString, ParsedAccount, Data::Binary>(json, "UiAccountData");
  if (!value) return std::unexpected(std::move(value).error());
  return UiAccountData{std::move(*value)};
}

}  // namespace sdk::wire
