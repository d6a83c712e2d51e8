/*
 * Converts a Pubkey to and from base58 text. Both printers use write_as_base58, which fills a
 * fixed buffer and returns the length written.
 */
#include "sdk/pubkey.hpp"

#include <ostream>

namespace sdk {

std::expected<Pubkey, PubkeyParseError> Pubkey::from_str(std::string_view text) {
  // Comes before decoding, so overlong text is a wrong length even if it also holds invalid
  // characters.
  if (text.size() > kMaxBase58Length) return std::unexpected(PubkeyParseError::kWrongLength);
  const auto bytes = base58::decode_32(text);
  if (!bytes) {
    return std::unexpected(bytes.error() == base58::Decode32Error::kTooShort
                               ? PubkeyParseError::kWrongLength
                               : PubkeyParseError::kInvalidText);
  }
  return Pubkey(*bytes);
}

std::size_t Pubkey::write_as_base58(std::span<char, kMaxBase58Length> out) const {
  return base58::encode_32(bytes_, out);
}

std::string Pubkey::to_string() const {
  // Not initialised: only the returned number of characters may be read.
  std::array<char, kMaxBase58Length> text;
  return std::string(text.data(), write_as_base58(text));
}

std::ostream& operator<<(std::ostream& out, const Pubkey& key) {
  std::array<char, Pubkey::kMaxBase58Length> text;
  return out.write(text.data(), static_cast<std::streamsize>(key.write_as_base58(text)));
}

}  // namespace sdk
