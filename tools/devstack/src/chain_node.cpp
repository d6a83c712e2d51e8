#include "devstack/chain_node.hpp"

#include <fmt/format.h>
#include <httplib.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <boost/json.hpp>
#include <thread>

#include "deposit_program_ids.hpp"
#include "sdk/base58.hpp"
#include "sdk/base64.hpp"
#include "sdk/pubkey.hpp"
#include "text/file.hpp"

namespace devstack {
namespace {

namespace json = boost::json;

constexpr std::string_view kApiVersion = "2.1.6";
// Nodes refuse to write longer account data as base58: it would be slow to encode.
constexpr std::size_t kMaxBase58Bytes = 128;
// Answers kept for repeated requests (see the header).
constexpr std::size_t kKeptAnswers = 4;

// A JSON-RPC error the node answers with.
struct RpcFailure {
  std::int64_t code;
  std::string message;
};

RpcFailure invalid_params(std::string_view why) {
  return RpcFailure{-32602, fmt::format("Invalid params: {}", why)};
}

std::string error_body(const json::value& error, const json::value& id) {
  return json::serialize(json::object{{"jsonrpc", "2.0"}, {"error", error}, {"id", id}});
}

json::value error_object(std::int64_t code, std::string_view message) {
  return json::object{{"code", code}, {"message", message}};
}

std::optional<std::uint64_t> as_unsigned(const json::value* value) {
  if (value == nullptr) return std::nullopt;
  if (value->is_uint64()) return value->get_uint64();
  if (value->is_int64() && value->get_int64() >= 0) {
    return static_cast<std::uint64_t>(value->get_int64());
  }
  return std::nullopt;
}

// ---- fixture ----------------------------------------------------------------------------------

std::expected<const json::value*, std::string> member(const json::object& entry,
                                                      std::string_view key, std::size_t index) {
  const json::value* value = entry.if_contains(key);
  if (value == nullptr)
    return std::unexpected(fmt::format("account {}: missing \"{}\"", index, key));
  return value;
}

std::expected<ChainAccount, std::string> fixture_account(const json::value& value,
                                                         std::size_t index) {
  const json::object* entry = value.if_object();
  if (entry == nullptr) return std::unexpected(fmt::format("account {}: not an object", index));
  auto wrong = [&](std::string_view key, std::string_view what) {
    return std::unexpected(fmt::format("account {}: \"{}\" must be {}", index, key, what));
  };
  // Without "owner", an account belongs to the program the daemon of this build asks for, so a
  // fixture of deposit requests serves it whichever id the build was configured with.
  ChainAccount account{.owner = std::string(deposit_program_ids::kConfigured)};
  for (auto [key, target] : {std::pair{"pubkey", &account.pubkey}, {"owner", &account.owner}}) {
    if (target == &account.owner && !entry->contains(key)) continue;
    auto text = member(*entry, key, index);
    if (!text) return std::unexpected(text.error());
    if (!(*text)->is_string() || !sdk::Pubkey::from_str((*text)->get_string())) {
      return wrong(key, "a base58 public key");
    }
    *target = (*text)->get_string();
  }
  for (auto [key, target] :
       {std::pair{"lamports", &account.lamports}, {"rentEpoch", &account.rent_epoch}}) {
    auto number = member(*entry, key, index);
    if (!number) return std::unexpected(number.error());
    auto unsigned_value = as_unsigned(*number);
    if (!unsigned_value) return wrong(key, "an unsigned integer");
    *target = *unsigned_value;
  }
  auto executable = member(*entry, "executable", index);
  if (!executable) return std::unexpected(executable.error());
  if (!(*executable)->is_bool()) return wrong("executable", "a boolean");
  account.executable = (*executable)->get_bool();
  auto data = member(*entry, "data", index);
  if (!data) return std::unexpected(data.error());
  std::optional<std::vector<std::uint8_t>> bytes;
  if ((*data)->is_string()) bytes = sdk::base64::decode((*data)->get_string());
  if (!bytes) return wrong("data", "standard base64 text");
  account.data = std::move(*bytes);
  if (const json::value* space = entry->if_contains("space"); space && !space->is_null()) {
    auto size = as_unsigned(space);
    if (!size) return wrong("space", "an unsigned integer");
    account.space = *size;
  }
  return account;
}

// ---- filters ----------------------------------------------------------------------------------

struct Filter {
  std::optional<std::uint64_t> data_size;
  std::uint64_t offset = 0;
  std::vector<std::uint8_t> bytes;  // memcmp

  [[nodiscard]] bool matches(const std::vector<std::uint8_t>& data) const {
    if (data_size) return data.size() == *data_size;
    if (offset > data.size() || bytes.size() > data.size() - offset) return false;
    return std::equal(bytes.begin(), bytes.end(),
                      data.begin() + static_cast<std::ptrdiff_t>(offset));
  }
};

std::expected<std::vector<std::uint8_t>, RpcFailure> memcmp_bytes(const json::object& memcmp) {
  const json::value* bytes = memcmp.if_contains("bytes");
  const json::value* encoding = memcmp.if_contains("encoding");
  // Without "encoding" the bytes are base58 text, as older clients send them.
  std::string_view form = "base58";
  if (encoding != nullptr && !encoding->is_null()) {
    if (!encoding->is_string()) return std::unexpected(invalid_params("memcmp encoding"));
    form = encoding->get_string();
  }
  if (bytes == nullptr) return std::unexpected(invalid_params("memcmp without bytes"));
  if (form == "bytes") {
    const json::array* list = bytes->if_array();
    if (list == nullptr) return std::unexpected(invalid_params("memcmp bytes must be an array"));
    std::vector<std::uint8_t> out;
    out.reserve(list->size());
    for (const json::value& byte : *list) {
      auto number = as_unsigned(&byte);
      if (!number || *number > 255)
        return std::unexpected(invalid_params("memcmp byte out of range"));
      out.push_back(static_cast<std::uint8_t>(*number));
    }
    return out;
  }
  if (!bytes->is_string()) return std::unexpected(invalid_params("memcmp bytes must be a string"));
  std::optional<std::vector<std::uint8_t>> decoded;
  if (form == "base58") {
    decoded = sdk::base58::decode(bytes->get_string());
  } else if (form == "base64") {
    decoded = sdk::base64::decode(bytes->get_string());
  } else {
    return std::unexpected(invalid_params(fmt::format("unknown memcmp encoding {}", form)));
  }
  if (!decoded)
    return std::unexpected(invalid_params(fmt::format("memcmp bytes are not {}", form)));
  return std::move(*decoded);
}

std::expected<std::vector<Filter>, RpcFailure> read_filters(const json::value* filters) {
  std::vector<Filter> out;
  if (filters == nullptr || filters->is_null()) return out;
  if (!filters->is_array()) return std::unexpected(invalid_params("filters must be an array"));
  for (const json::value& filter : filters->get_array()) {
    const json::object* object = filter.if_object();
    if (object != nullptr && object->size() == 1) {
      if (auto size = as_unsigned(object->if_contains("dataSize"))) {
        out.push_back(Filter{.data_size = *size});
        continue;
      }
      const json::value* memcmp = object->if_contains("memcmp");
      if (memcmp != nullptr && memcmp->is_object()) {
        auto offset = as_unsigned(memcmp->get_object().if_contains("offset"));
        if (!offset) return std::unexpected(invalid_params("memcmp offset"));
        auto bytes = memcmp_bytes(memcmp->get_object());
        if (!bytes) return std::unexpected(bytes.error());
        out.push_back(Filter{.offset = *offset, .bytes = std::move(*bytes)});
        continue;
      }
    }
    return std::unexpected(
        invalid_params(fmt::format("unsupported filter {}", json::serialize(filter))));
  }
  return out;
}

// ---- account encodings ------------------------------------------------------------------------

std::expected<json::value, RpcFailure> encode_data(std::span<const std::uint8_t> data,
                                                   std::string_view encoding) {
  if (encoding == "binary") return json::value(sdk::base58::encode(data));
  if (encoding == "base58") {
    if (data.size() > kMaxBase58Bytes) {
      return std::unexpected(RpcFailure{-32600,
                                        "Encoded binary (base 58) data should be less than 128 "
                                        "bytes, please use Base64 encoding."});
    }
    return json::array{json::value(sdk::base58::encode(data)), "base58"};
  }
  // No program here has a parser, so "jsonParsed" falls back to base64 as a node does for
  // accounts it cannot interpret.
  if (encoding == "base64" || encoding == "jsonParsed") {
    return json::array{json::value(sdk::base64::encode(data)), "base64"};
  }
  if (encoding == "base64+zstd") {
    std::vector<std::uint8_t> packed(ZSTD_compressBound(data.size()));
    std::size_t size = ZSTD_compress(packed.data(), packed.size(), data.data(), data.size(), 1);
    if (ZSTD_isError(size)) return std::unexpected(RpcFailure{-32603, "Internal error"});
    packed.resize(size);
    return json::array{json::value(sdk::base64::encode(packed)), "base64+zstd"};
  }
  return std::unexpected(invalid_params(fmt::format("unknown variant `{}`", encoding)));
}

struct Slice {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

std::span<const std::uint8_t> sliced(const std::vector<std::uint8_t>& data,
                                     const std::optional<Slice>& slice) {
  if (!slice) return data;
  std::size_t start = std::min<std::uint64_t>(slice->offset, data.size());
  std::size_t length = std::min<std::uint64_t>(slice->length, data.size() - start);
  return std::span(data).subspan(start, length);
}

// ---- compression ------------------------------------------------------------------------------

bool accepts_gzip(std::string_view accept_encoding) {
  for (std::size_t start = 0; start < accept_encoding.size();) {
    std::size_t comma = std::min(accept_encoding.find(',', start), accept_encoding.size());
    std::string_view coding = accept_encoding.substr(start, comma - start);
    coding = coding.substr(0, coding.find(';'));
    while (!coding.empty() && coding.front() == ' ')
      coding.remove_prefix(1);
    while (!coding.empty() && coding.back() == ' ')
      coding.remove_suffix(1);
    if (coding == "gzip") return true;
    start = comma + 1;
  }
  return false;
}

// gzip at zlib's fastest level, as busy nodes answer large lists.
std::optional<std::string> gzip_fast(std::string_view text) {
  z_stream stream{};
  if (deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return std::nullopt;
  }
  std::string out(deflateBound(&stream, text.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const bool finished = deflate(&stream, Z_FINISH) == Z_STREAM_END;
  out.resize(stream.total_out);
  deflateEnd(&stream);
  if (!finished) return std::nullopt;
  return out;
}

// ---- the method -------------------------------------------------------------------------------

struct Query {
  sdk::Pubkey program;
  std::vector<Filter> filters;
  std::string encoding = "binary";
  std::optional<Slice> slice;
  bool with_context = false;
};

std::expected<Query, RpcFailure> read_query(const json::value* params) {
  const json::array* list = params ? params->if_array() : nullptr;
  if (list == nullptr || list->empty() || list->size() > 2 || !(*list)[0].is_string()) {
    return std::unexpected(invalid_params("expected [program id, configuration]"));
  }
  Query query;
  auto program = sdk::Pubkey::from_str((*list)[0].get_string());
  if (!program) return std::unexpected(invalid_params("program id is not a public key"));
  query.program = *program;
  if (list->size() < 2 || (*list)[1].is_null()) return query;
  const json::object* config = (*list)[1].if_object();
  if (config == nullptr) return std::unexpected(invalid_params("configuration must be an object"));
  auto filters = read_filters(config->if_contains("filters"));
  if (!filters) return std::unexpected(filters.error());
  query.filters = std::move(*filters);
  if (const json::value* encoding = config->if_contains("encoding");
      encoding && !encoding->is_null()) {
    if (!encoding->is_string()) return std::unexpected(invalid_params("encoding must be a string"));
    query.encoding = encoding->get_string();
  }
  if (const json::value* slice = config->if_contains("dataSlice"); slice && !slice->is_null()) {
    const json::object* object = slice->if_object();
    auto offset = object ? as_unsigned(object->if_contains("offset")) : std::nullopt;
    auto length = object ? as_unsigned(object->if_contains("length")) : std::nullopt;
    if (!offset || !length) return std::unexpected(invalid_params("dataSlice"));
    query.slice = Slice{*offset, *length};
  }
  if (const json::value* with_context = config->if_contains("withContext")) {
    query.with_context = with_context->is_bool() && with_context->get_bool();
  }
  return query;
}

std::expected<json::value, RpcFailure> program_accounts(const std::vector<ChainAccount>& accounts,
                                                        const Query& query) {
  const std::string program = query.program.to_string();
  json::array result;
  for (const ChainAccount& account : accounts) {
    if (account.owner != program) continue;
    if (!std::ranges::all_of(query.filters,
                             [&](const Filter& filter) { return filter.matches(account.data); })) {
      continue;
    }
    auto data = encode_data(sliced(account.data, query.slice), query.encoding);
    if (!data) return std::unexpected(data.error());
    json::object wire;
    wire.reserve(6);
    wire.emplace("lamports", account.lamports);
    wire.emplace("data", std::move(*data));
    wire.emplace("owner", account.owner);
    wire.emplace("executable", account.executable);
    wire.emplace("rentEpoch", account.rent_epoch);
    wire.emplace("space", account.space.value_or(account.data.size()));
    result.emplace_back(json::object{{"pubkey", account.pubkey}, {"account", std::move(wire)}});
  }
  return result;
}

}  // namespace

// ---- ChainNodeReply ---------------------------------------------------------------------------

ChainNodeReply ChainNodeReply::rate_limited(std::string retry_after) {
  ChainNodeReply reply{.status = 429};
  if (!retry_after.empty()) reply.headers.emplace_back("retry-after", std::move(retry_after));
  return reply;
}

ChainNodeReply ChainNodeReply::rpc_error(std::int64_t code, std::string message,
                                         std::optional<json::value> data) {
  json::object error{{"code", code}, {"message", std::move(message)}};
  if (data) error.emplace("data", std::move(*data));
  return ChainNodeReply{.error = json::value(std::move(error))};
}

ChainNodeReply ChainNodeReply::status_only(int status) {
  return ChainNodeReply{.status = status};
}

ChainNodeReply ChainNodeReply::raw(std::string body) {
  return ChainNodeReply{.body = std::move(body)};
}

// ---- fixtures ---------------------------------------------------------------------------------

std::expected<std::vector<ChainAccount>, std::string> parse_chain_accounts(
    std::string_view json_text) {
  boost::system::error_code ec;
  json::value document = json::parse(json_text, ec);
  if (ec) return std::unexpected(fmt::format("accounts fixture is not JSON: {}", ec.message()));
  const json::array* list = document.if_array();
  if (list == nullptr) return std::unexpected("accounts fixture must be a JSON array");
  std::vector<ChainAccount> accounts;
  accounts.reserve(list->size());
  for (std::size_t i = 0; i < list->size(); ++i) {
    auto account = fixture_account((*list)[i], i);
    if (!account) return std::unexpected(account.error());
    accounts.push_back(std::move(*account));
  }
  return accounts;
}

std::expected<std::vector<ChainAccount>, std::string> load_chain_accounts(
    const std::filesystem::path& path) {
  const auto json_text = text::read_file(path);
  if (!json_text) return std::unexpected(fmt::format("cannot read {}", path.string()));
  return parse_chain_accounts(*json_text);
}

// ---- ChainNodeStandIn -------------------------------------------------------------------------

ChainNodeStandIn::ChainNodeStandIn(std::vector<ChainAccount> accounts, ChainNodeOptions options,
                                   const std::optional<TlsFiles>& tls)
    : server_(tls), accounts_(std::move(accounts)), options_(options) {
  server_.server().Post("/", [this](const httplib::Request& request, httplib::Response& response) {
    std::optional<ChainNodeReply> scripted;
    {
      std::lock_guard lock(mutex_);
      request_bodies_.push_back(request.body);
      if (!scripted_.empty()) {
        scripted = std::move(scripted_.front());
        scripted_.pop_front();
      }
    }
    if (!scripted) {
      const bool gzip = accepts_gzip(request.get_header_value("Accept-Encoding"));
      Served served;
      std::uint64_t generation = 0;
      {
        std::lock_guard lock(mutex_);
        generation = generation_;
        const auto kept = std::ranges::find_if(served_, [&](const Served& answered) {
          return answered.request == request.body && answered.gzip == gzip;
        });
        if (kept != served_.end()) served = *kept;
      }
      if (served.request.empty()) {
        served.request = request.body;
        std::tie(served.status, served.body) = answer(request.body);
        if (gzip) {
          if (auto packed = gzip_fast(served.body)) {
            served.gzip = true;
            served.body = std::move(*packed);
          }
        }
        std::lock_guard lock(mutex_);
        if (generation == generation_) {
          // A few: a daemon's later cycles ask with other request ids.
          if (served_.size() == kKeptAnswers) served_.erase(served_.begin());
          served_.push_back(served);
        }
      }
      response.status = served.status;
      if (served.gzip) response.set_header("Content-Encoding", "gzip");
      // With a charset the type is not on httplib's list of types it compresses itself: it
      // would pick brotli at its slowest setting, seconds for a large account list.
      response.set_content(std::move(served.body), "application/json; charset=utf-8");
      return;
    }
    response.status = scripted->status;
    for (const auto& [name, value] : scripted->headers)
      response.set_header(name, value);
    if (scripted->error) {
      boost::system::error_code ec;
      json::value sent = json::parse(request.body, ec);
      const json::value* id =
          !ec && sent.is_object() ? sent.get_object().if_contains("id") : nullptr;
      response.set_content(error_body(*scripted->error, id ? *id : json::value()),
                           "application/json");
    } else if (!scripted->body.empty()) {
      // A body scripted with its own content-encoding is sent as it is: with a charset the type
      // is not one httplib would compress again.
      response.set_content(scripted->body, response.has_header("Content-Encoding")
                                               ? "application/json; charset=utf-8"
                                               : "application/json");
    }
  });
}

std::expected<int, std::string> ChainNodeStandIn::start(const std::string& host, int port) {
  return server_.start(host, port);
}

void ChainNodeStandIn::set_accounts(std::vector<ChainAccount> accounts) {
  std::lock_guard lock(mutex_);
  accounts_ = std::move(accounts);
  served_.clear();
  ++generation_;
}

void ChainNodeStandIn::set_options(ChainNodeOptions options) {
  std::lock_guard lock(mutex_);
  options_ = options;
  served_.clear();
  ++generation_;
}

void ChainNodeStandIn::inject_rate_limit(int count, const std::string& retry_after) {
  std::lock_guard lock(mutex_);
  for (int i = 0; i < count; ++i)
    scripted_.push_back(ChainNodeReply::rate_limited(retry_after));
}

void ChainNodeStandIn::enqueue_reply(ChainNodeReply reply) {
  std::lock_guard lock(mutex_);
  scripted_.push_back(std::move(reply));
}

std::vector<std::string> ChainNodeStandIn::request_bodies() const {
  std::lock_guard lock(mutex_);
  return request_bodies_;
}

std::pair<int, std::string> ChainNodeStandIn::answer(std::string_view body) const {
  boost::system::error_code ec;
  json::value request = json::parse(body, ec);
  if (ec) return {200, error_body(error_object(-32700, "Parse error"), nullptr)};
  const json::object* call = request.if_object();
  const json::value* method = call ? call->if_contains("method") : nullptr;
  const json::value* id_member = call ? call->if_contains("id") : nullptr;
  const json::value id = id_member ? *id_member : json::value();
  if (method == nullptr || !method->is_string()) {
    return {200, error_body(error_object(-32600, "Invalid request"), id)};
  }
  if (method->get_string() != "getProgramAccounts") {
    return {200, error_body(error_object(-32601, "Method not found"), id)};
  }
  auto query = read_query(call->if_contains("params"));
  std::expected<json::value, RpcFailure> result = std::unexpected(RpcFailure{});
  ChainNodeOptions options;
  {
    std::lock_guard lock(mutex_);
    options = options_;
    if (query) result = program_accounts(accounts_, *query);
  }
  if (!query) result = std::unexpected(query.error());
  if (!result) {
    return {200, error_body(error_object(result.error().code, result.error().message), id)};
  }
  json::value value = std::move(*result);
  if (options.with_context || query->with_context) {
    value =
        json::object{{"context", json::object{{"apiVersion", kApiVersion}, {"slot", options.slot}}},
                     {"value", std::move(value)}};
  }
  json::object answer;
  answer.reserve(3);
  answer.emplace("jsonrpc", "2.0");
  answer.emplace("result", std::move(value));
  answer.emplace("id", id);
  return {200, json::serialize(answer)};
}

}  // namespace devstack
