// The base58 codec for keys and data, held against the plain one-digit-at-a-time codec, and the
// key parser built on it.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_check.hpp"
#include "sdk/base58.hpp"
#include "sdk/pubkey.hpp"
#include "test_support/base58_reference.hpp"

namespace {

namespace base58 = sdk::base58;

// Both codecs take time quadratic in the length; longer inputs only slow the run down.
constexpr std::size_t kMaxCompared = 512;

// The input as text to decode.
void check_decoding(std::string_view text) {
  const std::optional<std::vector<std::uint8_t>> bytes = base58::decode(text);
  fuzz::check(bytes == test_support::base58_reference::decode(text),
              "decode agrees with the plain codec");
  if (bytes) fuzz::check(base58::encode(*bytes) == text, "a text that decodes is canonical");

  const auto key = base58::decode_32(text);
  if (!bytes) {
    fuzz::check(!key && key.error() == base58::Decode32Error::kInvalidCharacter,
                "decode_32 refuses what decode refuses, as an invalid character");
  } else if (bytes->size() == 32) {
    fuzz::check(key && std::ranges::equal(*key, *bytes), "decode_32 agrees with decode");
  } else {
    fuzz::check(!key && key.error() == (bytes->size() > 32 ? base58::Decode32Error::kTooLong
                                                           : base58::Decode32Error::kTooShort),
                "decode_32 tells too long from too short as decode does");
  }

  const auto pubkey = sdk::Pubkey::from_str(text);
  if (text.size() > sdk::Pubkey::kMaxBase58Length) {
    fuzz::check(!pubkey && pubkey.error() == sdk::PubkeyParseError::kWrongLength,
                "a key text longer than 44 characters has the wrong length");
  } else if (key) {
    fuzz::check(pubkey && pubkey->bytes() == *key, "a key parses as decode_32 decodes it");
    fuzz::check(pubkey->to_string() == text, "a key prints as the text it was parsed from");
  } else {
    fuzz::check(!pubkey && pubkey.error() == (key.error() == base58::Decode32Error::kTooShort
                                                  ? sdk::PubkeyParseError::kWrongLength
                                                  : sdk::PubkeyParseError::kInvalidText),
                "a key text that does not decode fails as the key parser says");
  }
}

// The input as bytes to encode.
void check_encoding(std::span<const std::uint8_t> bytes) {
  const std::string text = base58::encode(bytes);
  fuzz::check(text == test_support::base58_reference::encode(bytes),
              "encode agrees with the plain codec");
  const std::optional<std::vector<std::uint8_t>> back = base58::decode(text);
  fuzz::check(back && std::ranges::equal(*back, bytes), "encoded bytes decode to themselves");

  if (bytes.size() < 32) return;
  std::array<std::uint8_t, 32> key_bytes;
  std::ranges::copy(bytes.first<32>(), key_bytes.begin());
  std::array<char, base58::kMaxEncoded32> key_text;
  const std::size_t length = base58::encode_32(key_bytes, key_text);
  fuzz::check(std::string_view(key_text.data(), length) == base58::encode(key_bytes),
              "encode_32 agrees with encode");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kMaxCompared) return 0;
  check_decoding(fuzz::as_text(data, size));
  check_encoding(fuzz::as_bytes(data, size));
  return 0;
}
