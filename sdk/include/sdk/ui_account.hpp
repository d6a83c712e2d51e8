#pragma once

// Accounts as the chain node sends them, and their conversion to Account.

#include <array>
#include <boost/json/value.hpp>
#include <boost/json/value_from.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "sdk/account.hpp"
#include "sdk/wire/reader.hpp"

namespace sdk {

// The largest account data the chain allows, and so the bound on decompressed data.
inline constexpr std::size_t kMaxAccountDataLength = 10 * 1024 * 1024;

// The longest base58 data text that is decoded. Base58 takes time quadratic in the length (a
// 10 MB text would hold the daemon for half an hour), and nodes write account data as base58
// only up to 128 bytes (175 characters), answering with an error beyond that; the bound leaves
// ample room above that and costs well under a millisecond.
inline constexpr std::size_t kMaxBase58DataLength = 4096;

// How account data is written as text. Requested from the node by wire name, and named by it
// beside the data in its answers.
enum class UiAccountEncoding : std::uint8_t {
  kBinary,      // "binary": a legacy form; carries no bytes we read
  kBase58,      // "base58"
  kBase64,      // "base64"
  kJsonParsed,  // "jsonParsed": interpreted by the node, sent as JSON
  kBase64Zstd,  // "base64+zstd": zstd-compressed, then base64
};

inline constexpr std::array<std::string_view, 5> kUiAccountEncodingNames{
    "binary", "base58", "base64", "jsonParsed", "base64+zstd"};

constexpr std::span<const std::string_view> wire_names(UiAccountEncoding) {
  return kUiAccountEncodingNames;
}

// Writes the wire name, for boost::json::value_from.
inline void tag_invoke(boost::json::value_from_tag, boost::json::value& json,
                       UiAccountEncoding encoding) {
  json = wire::wire_name(encoding);
}

// Account data the node has interpreted for us.
struct ParsedAccount {
  std::string program;
  boost::json::value parsed;  // kept as it came
  std::uint64_t space = 0;

  static constexpr auto wire_record() {
    return wire::record("ParsedAccount", wire::field<&ParsedAccount::program>("program"),
                        wire::field<&ParsedAccount::parsed>("parsed"),
                        wire::field<&ParsedAccount::space>("space"));
  }
  friend bool operator==(const ParsedAccount&, const ParsedAccount&) = default;
};

// The data of an account, in whichever of its three wire forms the node chose.
struct UiAccountData {
  // A JSON string: the data as base58 text.
  struct BareString {
    std::string text;
    friend bool operator==(const BareString&, const BareString&) = default;
  };
  // A JSON array of two elements: the data as text, then the encoding of that text.
  struct Binary {
    std::string text;
    UiAccountEncoding encoding = UiAccountEncoding::kBase64;
    friend bool operator==(const Binary&, const Binary&) = default;
  };

  std::variant<BareString, ParsedAccount, Binary> value;

  // The bytes of the data. None for parsed data and for the "binary" and "jsonParsed"
  // encodings, whatever their text, and when the text does not decode (base58 or base64 that is
  // not canonical, base58 longer than kMaxBase58DataLength, zstd that is malformed or would
  // exceed kMaxAccountDataLength). An empty vector is a result, not a failure.
  [[nodiscard]] std::optional<std::vector<std::uint8_t>> decode() const;

  friend bool operator==(const UiAccountData&, const UiAccountData&) = default;
};

}  // namespace sdk

namespace sdk::wire {

template <>
struct Reader<UiAccountData::BareString> {
  [[nodiscard]] static Result<UiAccountData::BareString> read(const boost::json::value& json);
};

template <>
struct Reader<UiAccountData::Binary> {
  [[nodiscard]] static Result<UiAccountData::Binary> read(const boost::json::value& json);
};

// Tries the bare string, then ParsedAccount, then the pair.
template <>
struct Reader<UiAccountData> {
  [[nodiscard]] static Result<UiAccountData> read(const boost::json::value& json);
};

}  // namespace sdk::wire

namespace sdk {

// An account as the node sends it.
struct UiAccount {
  std::uint64_t lamports = 0;
  UiAccountData data;
  // The owner's base58 key text, as sent.
  std::string owner;
  bool executable = false;
  std::uint64_t rent_epoch = 0;
  std::optional<std::uint64_t> space;

  static constexpr auto wire_record() {
    return wire::record(
        "UiAccount", wire::field<&UiAccount::lamports>("lamports"),
        wire::field<&UiAccount::data>("data"), wire::field<&UiAccount::owner>("owner"),
        wire::field<&UiAccount::executable>("executable"),
        wire::field<&UiAccount::rent_epoch>("rentEpoch"), wire::field<&UiAccount::space>("space"));
  }

  // The decoded account: none when the data does not decode or the owner is not a key. `space`
  // is not carried over.
  [[nodiscard]] std::optional<Account> decode() const;

  friend bool operator==(const UiAccount&, const UiAccount&) = default;
};

}  // namespace sdk
