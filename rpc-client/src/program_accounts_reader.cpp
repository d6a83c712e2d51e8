#include "rpc_client/program_accounts_reader.hpp"

#include <simdjson.h>

#include <string_view>
#include <utility>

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

// {"pubkey":"<32 characters>","account":{"lamports":0,"data":["","base64"],"owner":"<32
// characters>","executable":false,"rentEpoch":0}} and its comma.
constexpr std::size_t kShortestEntry = 150;

// The text between the quotes of a string value as it stands in the reply: escapes are not
// undone. Every caller accepts the text only when it is made of its own alphabet (the key and
// data decoders check theirs), and no alphabet has a backslash, so an accepted text holds no
// escape and is the string's value; nor a bracket or brace, which reading in pieces relies on.
std::optional<std::string_view> raw_string(ondemand::value value) {
  // The token runs to the next structural character, blanks after the string included.
  const std::string_view token = value.raw_json_token();
  // Taking the token leaves the value unread, and the parser steps over an unread value by
  // counting brackets alone: a string followed by ":" would pass for a key and swallow what
  // comes after it. Reading it as a string moves past exactly that one token.
  ondemand::raw_json_string unused;
  if (value.get_raw_json_string().get(unused)) return std::nullopt;
  if (!token.starts_with('"')) return std::nullopt;
  const std::size_t last = token.find_last_not_of(" \t\n\r");
  if (last == 0 || token[last] != '"') return std::nullopt;
  return token.substr(1, last - 1);
}

bool is_version(std::string_view text) {
  return text.find_first_not_of("0123456789.") == std::string_view::npos;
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
      auto data = raw_string(item);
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
  auto owner = raw_string(value);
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
      address = raw_string(item);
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

// The reply around the list, with the list left out: "jsonrpc", "id" and a "result" that is an
// empty list, each once, nothing else.
bool read_frame(ondemand::parser& parser, std::string& frame) {
  frame.reserve(frame.size() + simdjson::SIMDJSON_PADDING);
  ondemand::document document;
  if (parser.iterate(frame.data(), frame.size(), frame.capacity()).get(document)) return false;
  ondemand::object reply;
  if (document.get_object().get(reply)) return false;
  bool seen_jsonrpc = false, seen_id = false, seen_result = false;
  for (auto member : reply) {
    ondemand::field field;
    if (std::move(member).get(field)) return false;
    const ondemand::raw_json_string key = field.key();
    ondemand::value value = field.value();
    bool ok = false;
    if (key.is_equal("jsonrpc") && !std::exchange(seen_jsonrpc, true)) {
      auto version = raw_string(value);
      ok = version && is_version(*version);
    } else if (key.is_equal("id") && !std::exchange(seen_id, true)) {
      ok = is_u64(value);
    } else if (key.is_equal("result") && !std::exchange(seen_result, true)) {
      // Only the bare list; a context-wrapped one takes the general path.
      ondemand::array entries;
      bool empty = false;
      ok = !value.get_array().get(entries) && !entries.is_empty().get(empty) && empty;
    }
    // "error", an unknown member, or a repeated one: the general path decides.
    if (!ok) return false;
  }
  // Anything after the reply object is refused by the general path's parser.
  return seen_result && document.current_location().error();
}

// One piece of the list, "[<entry>,...]": appends the addresses of its entries.
bool read_piece(ondemand::parser& parser, std::string_view piece, std::size_t allocated,
                std::vector<std::string>& addresses, std::vector<std::uint8_t>& scratch,
                std::string& known_owner) {
  ondemand::document document;
  if (parser.iterate(piece.data(), piece.size(), allocated).get(document)) return false;
  ondemand::array entries;
  if (document.get_array().get(entries)) return false;
  for (auto element : entries) {
    ondemand::value entry;
    if (element.get(entry)) return false;
    auto address = read_entry(entry, scratch, known_owner);
    if (!address) return false;
    addresses.emplace_back(*address);
  }
  return document.current_location().error();
}

// Puts a byte back where it was when the scope ends.
class ByteSwap {
 public:
  ByteSwap(char& byte, char replacement) : byte_(byte), saved_(byte) { byte_ = replacement; }
  ~ByteSwap() { byte_ = saved_; }
  ByteSwap(const ByteSwap&) = delete;
  ByteSwap& operator=(const ByteSwap&) = delete;

 private:
  char& byte_;
  char saved_;
};

}  // namespace

ProgramAccountsReader::ProgramAccountsReader(std::size_t piece_size)
    : state_(std::make_unique<State>()), piece_size_(piece_size) {}
ProgramAccountsReader::~ProgramAccountsReader() = default;
ProgramAccountsReader::ProgramAccountsReader(ProgramAccountsReader&&) noexcept = default;
ProgramAccountsReader& ProgramAccountsReader::operator=(ProgramAccountsReader&&) noexcept = default;

std::optional<std::vector<std::string>> ProgramAccountsReader::read_addresses(std::string& body) {
  // A byte-order mark is refused by the general path's parser; leave it to that path.
  if (body.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  if (body.capacity() - body.size() < simdjson::SIMDJSON_PADDING) {
    body.reserve(body.size() + simdjson::SIMDJSON_PADDING);
  }
  // The parser indexes all of a text before reading it: for a whole reply of 100,000 accounts
  // that index is about 17 MB of fresh memory each cycle, and touching fresh memory costs more
  // than the reading. So the reply is read in parts with one small index that stays warm: first
  // the frame around the list, then the list in pieces of about `piece_size_` bytes.
  //
  // In the common form the first "[" opens the list and the last "]" closes it. The guess needs
  // no proof: the frame must read as a reply whose "result" is "[]", and each piece as a whole
  // list of entries whose strings hold only their alphabets (so no bracket or brace inside one).
  // When both hold, the body is that reply with those entries in the list; otherwise the
  // general path reads the body.
  const std::size_t open = body.find('[');
  const std::size_t close = body.rfind(']');
  if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
  std::string frame = body.substr(0, open + 1);
  frame.append(body, close);
  State& state = *state_;
  if (!read_frame(state.parser, frame)) return std::nullopt;

  std::vector<std::string> addresses;
  // No plain entry is shorter than this, so the list never grows: room that stays unused is
  // never touched.
  addresses.reserve((close - open) / kShortestEntry + 1);
  // A piece ends at a comma between two entries, "},{", turned into "]" while the piece is
  // read; the next piece starts at the same comma, turned into "[".
  std::size_t begin = open;
  while (true) {
    std::size_t end = close;
    if (close - begin > piece_size_) {
      const std::size_t boundary =
          std::string_view(body).substr(0, close).find("},{", begin + piece_size_);
      if (boundary != std::string_view::npos) end = boundary + 1;
    }
    ByteSwap opening(body[begin], '[');
    ByteSwap closing(body[end], ']');
    const std::string_view piece(body.data() + begin, end - begin + 1);
    if (!read_piece(state.parser, piece, body.capacity() - begin, addresses, state.data,
                    state.known_owner)) {
      return std::nullopt;
    }
    if (end == close) break;
    begin = end;
  }
  return addresses;
}

}  // namespace rpc_client
