#include "rpc_client/program_accounts_reader.hpp"

#include <simdjson.h>

#include <array>
#include <string_view>
#include <utility>

#include "sdk/base58.hpp"
#include "sdk/base64.hpp"
#include "sdk/pubkey.hpp"

namespace rpc_client {

namespace ondemand = simdjson::ondemand;

struct ProgramAccountsReader::State {
  ondemand::parser parser;
  // Each account's data is decoded here and dropped: only the addresses are kept.
  std::vector<std::uint8_t> data;
  // Every account of a program has the same owner: a text that parsed once is not parsed again.
  std::string known_owner;
};

namespace {

using CharClass = std::array<bool, 256>;

// {"pubkey":"<32 characters>","account":{"lamports":0,"data":["","base64"],"owner":"<32
// characters>","executable":false,"rentEpoch":0}} and its comma.
constexpr std::size_t kShortestEntry = 150;

constexpr CharClass char_class(std::string_view members) {
  CharClass set{};
  for (char c : members)
    set[static_cast<unsigned char>(c)] = true;
  return set;
}

constexpr CharClass kBase58Chars = char_class(sdk::base58::kAlphabet);
constexpr CharClass kBase64Chars =
    char_class("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=");
constexpr CharClass kVersionChars = char_class("0123456789.");

// The text of a string value made only of characters of `allowed`. Such a string holds no
// escape, so its raw bytes are its value; any other string (or value) gives none.
std::optional<std::string_view> plain_string(ondemand::value value, const CharClass& allowed) {
  ondemand::raw_json_string raw;
  if (value.get_raw_json_string().get(raw)) return std::nullopt;
  const char* begin = raw.raw();
  const char* end = begin;
  // The parser guarantees a closing quote before the end of the padded input.
  while (allowed[static_cast<unsigned char>(*end)])
    ++end;
  if (*end != '"') return std::nullopt;
  return std::string_view(begin, static_cast<std::size_t>(end - begin));
}

bool is_u64(ondemand::value value) {
  std::uint64_t number = 0;
  return !value.get_uint64().get(number);
}

// Marks `bit` as seen in `seen`; false when it was seen already (a repeated key).
bool first_time(unsigned& seen, unsigned bit) {
  if (seen & bit) return false;
  seen |= bit;
  return true;
}

bool valid_key(std::string_view text) {
  return sdk::Pubkey::from_str(text).has_value();
}

bool check_data(ondemand::value value, std::vector<std::uint8_t>& scratch) {
  ondemand::array pair;
  if (value.get_array().get(pair)) return false;
  std::size_t index = 0;
  std::string_view text;
  for (auto element : pair) {
    ondemand::value item;
    if (element.get(item)) return false;
    if (index == 0) {
      auto data = plain_string(item, kBase64Chars);
      if (!data) return false;
      text = *data;
    } else if (index == 1) {
      ondemand::raw_json_string encoding;
      if (item.get_raw_json_string().get(encoding) || !encoding.is_equal("base64")) return false;
    } else {
      return false;
    }
    ++index;
  }
  return index == 2 && sdk::base64::decode_into(text, scratch);
}

enum AccountKey : unsigned {
  kLamports = 1,
  kData = 2,
  kOwner = 4,
  kExecutable = 8,
  kRentEpoch = 16,
  kSpace = 32,
};
constexpr unsigned kRequiredAccountKeys = kLamports | kData | kOwner | kExecutable | kRentEpoch;

bool check_owner(ondemand::value value, std::string& known_owner) {
  auto owner = plain_string(value, kBase58Chars);
  if (!owner) return false;
  if (!known_owner.empty() && *owner == known_owner) return true;
  if (!valid_key(*owner)) return false;
  known_owner.assign(*owner);
  return true;
}

// One account record: every listed key once, nothing else, the data a "base64" pair.
bool check_account_fields(ondemand::object account, std::vector<std::uint8_t>& scratch,
                          std::string& known_owner) {
  unsigned seen = 0;
  for (auto member : account) {
    ondemand::field field;
    if (std::move(member).get(field)) return false;
    const ondemand::raw_json_string key = field.key();
    ondemand::value value = field.value();
    bool ok = false;
    if (key.is_equal("lamports")) {
      ok = first_time(seen, kLamports) && is_u64(value);
    } else if (key.is_equal("data")) {
      ok = first_time(seen, kData) && check_data(value, scratch);
    } else if (key.is_equal("owner")) {
      ok = first_time(seen, kOwner) && check_owner(value, known_owner);
    } else if (key.is_equal("executable")) {
      bool flag = false;
      ok = first_time(seen, kExecutable) && !value.get_bool().get(flag);
    } else if (key.is_equal("rentEpoch")) {
      ok = first_time(seen, kRentEpoch) && is_u64(value);
    } else if (key.is_equal("space")) {
      bool null = false;
      ok = first_time(seen, kSpace) && !value.is_null().get(null) && (null || is_u64(value));
    }
    if (!ok) return false;
  }
  return (seen & kRequiredAccountKeys) == kRequiredAccountKeys;
}

// One keyed account: its address text, once all of it checked out.
std::optional<std::string_view> read_entry(ondemand::value value,
                                           std::vector<std::uint8_t>& scratch,
                                           std::string& known_owner) {
  ondemand::object entry;
  if (value.get_object().get(entry)) return std::nullopt;
  std::optional<std::string_view> address;
  bool has_account = false;
  for (auto member : entry) {
    ondemand::field field;
    if (std::move(member).get(field)) return std::nullopt;
    const ondemand::raw_json_string key = field.key();
    ondemand::value item = field.value();
    if (key.is_equal("pubkey") && !address) {
      address = plain_string(item, kBase58Chars);
      if (!address || !valid_key(*address)) return std::nullopt;
    } else if (key.is_equal("account") && !has_account) {
      ondemand::object account;
      if (item.get_object().get(account) || !check_account_fields(account, scratch, known_owner)) {
        return std::nullopt;
      }
      has_account = true;
    } else {
      return std::nullopt;
    }
  }
  if (!has_account) return std::nullopt;
  return address;
}

}  // namespace

ProgramAccountsReader::ProgramAccountsReader() : state_(std::make_unique<State>()) {}
ProgramAccountsReader::~ProgramAccountsReader() = default;
ProgramAccountsReader::ProgramAccountsReader(ProgramAccountsReader&&) noexcept = default;
ProgramAccountsReader& ProgramAccountsReader::operator=(ProgramAccountsReader&&) noexcept = default;

std::optional<std::vector<std::string>> ProgramAccountsReader::read_addresses(std::string& body) {
  // A byte-order mark is refused by the general path's parser; leave it to that path.
  if (body.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  if (body.capacity() - body.size() < simdjson::SIMDJSON_PADDING) {
    body.reserve(body.size() + simdjson::SIMDJSON_PADDING);
  }
  ondemand::document document;
  if (state_->parser.iterate(body.data(), body.size(), body.capacity()).get(document)) {
    return std::nullopt;
  }
  ondemand::object reply;
  if (document.get_object().get(reply)) return std::nullopt;

  std::vector<std::string> addresses;
  bool seen_jsonrpc = false, seen_id = false, seen_result = false;
  for (auto member : reply) {
    ondemand::field field;
    if (std::move(member).get(field)) return std::nullopt;
    const ondemand::raw_json_string key = field.key();
    ondemand::value value = field.value();
    if (key.is_equal("jsonrpc") && !std::exchange(seen_jsonrpc, true)) {
      if (!plain_string(value, kVersionChars)) return std::nullopt;
    } else if (key.is_equal("id") && !std::exchange(seen_id, true)) {
      if (!is_u64(value)) return std::nullopt;
    } else if (key.is_equal("result") && !std::exchange(seen_result, true)) {
      // Only the bare list; a context-wrapped one takes the general path.
      ondemand::array entries;
      if (value.get_array().get(entries)) return std::nullopt;
      for (auto element : entries) {
        ondemand::value entry;
        if (element.get(entry)) return std::nullopt;
        auto address = read_entry(entry, state_->data, state_->known_owner);
        if (!address) return std::nullopt;
        // No plain entry is shorter than this, so the list never grows: room that stays unused
        // is never touched. Reserved only once there is an entry, for a large reply may still
        // hold an empty list.
        if (addresses.empty()) addresses.reserve(body.size() / kShortestEntry);
        addresses.emplace_back(*address);
      }
    } else {
      // "error", an unknown member, or a repeated one: the general path decides.
      return std::nullopt;
    }
  }
  // Anything after the reply object is refused by the general path's parser.
  if (!seen_result || !document.current_location().error()) return std::nullopt;
  return addresses;
}

}  // namespace rpc_client
