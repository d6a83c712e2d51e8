#include "devstack/pocketbase.hpp"

#include <httplib.h>

#include <array>
#include <boost/json/parse.hpp>
#include <charconv>
#include <map>
#include <random>
#include <utility>

#include "devstack/pocketbase_store.hpp"
#include "devstack/pocketbase_wire.hpp"

namespace devstack {
namespace {

using pb::Body;
using pb::BodyError;
using pb::error_reply;
using pb::kBadRequest;
using pb::kCollectionGuest;
using pb::kLoginFailed;
using pb::kLoginInvalid;
using pb::kLoginUnreadable;
using pb::kMissingCollection;
using pb::kNotFound;
using pb::kRecordGuest;
using pb::Reply;
using Object = boost::json::object;
using Value = boost::json::value;
using SteadyClock = std::chrono::steady_clock;

// The _superusers collection's id: "pbc_" and the CRC-32 of "auth_superusers".
constexpr std::string_view kSuperusersId = "pbc_3142635823";
// PocketBase's own default body limit.
constexpr std::size_t kBodyLimit = 32 << 20;

void answer(httplib::Response& response, const Reply& reply) {
  response.status = reply.status;
  response.set_content(pb::go_json(reply.body), "application/json");
}

// The error body of a server from before v0.23: the status under "code", in this order.
Reply legacy_error(int status, std::string_view message, Object data = {}) {
  return Reply{
      status,
      Object{{"code", status}, {"message", pb::sentenize(message)}, {"data", std::move(data)}}};
}

std::string_view default_message(int status) {
  switch (status) {
    case 401:
      return "Missing or invalid authentication.";
    case 403:
      return "You are not allowed to perform this request.";
    case 404:
      return kNotFound;
    case 429:
      return "Too Many Requests.";
    default:
      return kBadRequest;
  }
}

Body read_body(const httplib::Request& request) {
  if (request.body.empty()) return Object{};
  std::string type = request.get_header_value("Content-Type");
  type = type.substr(0, type.find(';'));
  while (!type.empty() && type.back() == ' ')
    type.pop_back();
  if (!pb::iequals(type, "application/json")) {
    return std::unexpected(BodyError::kUnsupportedContentType);
  }
  boost::system::error_code ec;
  Value value = boost::json::parse(request.body, ec);
  if (ec) return std::unexpected(BodyError::kMalformed);
  return value;
}

// Reads the login body's two members; nullopt when they are not both strings (or missing).
struct Login {
  std::string identity;
  std::string password;
};

std::optional<Login> read_login(const Value& body) {
  const Object* object = body.if_object();
  if (object == nullptr) return std::nullopt;
  Login login;
  for (auto [key, target] :
       {std::pair{"identity", &login.identity}, std::pair{"password", &login.password}}) {
    const Value* value = object->if_contains(key);
    if (value == nullptr || value->is_null()) continue;
    if (!value->is_string()) return std::nullopt;
    *target = value->get_string();
  }
  return login;
}

Object blank_members(const Login& login) {
  Object data;
  if (login.identity.empty())
    data["identity"] = pb::invalid("validation_required", "cannot be blank");
  if (login.password.empty())
    data["password"] = pb::invalid("validation_required", "cannot be blank");
  return data;
}

// Compares without stopping at the first difference, so answer times say nothing about how
// much of a password was right.
bool same_secret(std::string_view a, std::string_view b) {
  unsigned char difference = a.size() == b.size() ? 0 : 1;
  for (std::size_t i = 0; i < a.size(); ++i) {
    difference |= static_cast<unsigned char>(a[i] ^ (i < b.size() ? b[i] : 0));
  }
  return difference == 0;
}

// Whether the login names the one superuser and its password. The e-mail address is looked up
// without regard to case.
bool is_superuser_login(const Login& login, const PocketbaseOptions& options) {
  return pb::iequals(login.identity, options.superuser_email) &&
         same_secret(login.password, options.superuser_password);
}

std::optional<std::int64_t> parse_int(const std::string& text) {
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Go's strconv.ParseBool.
std::optional<bool> parse_bool(const std::string& text) {
  static const std::map<std::string, bool, std::less<>> kWords{
      {"1", true},    {"t", true},      {"T", true},      {"TRUE", true},
      {"true", true}, {"True", true},   {"0", false},     {"f", false},
      {"F", false},   {"FALSE", false}, {"false", false}, {"False", false}};
  const auto it = kWords.find(text);
  if (it == kWords.end()) return std::nullopt;
  return it->second;
}

// The list query, or nullopt for a value PocketBase refuses (or a filter the stand-in does not
// understand).
std::optional<pb::ListQuery> read_list_query(const httplib::Request& request) {
  pb::ListQuery query;
  if (auto text = request.get_param_value("page"); !text.empty()) {
    auto page = parse_int(text);
    if (!page) return std::nullopt;
    query.page = *page;
  }
  if (auto text = request.get_param_value("perPage"); !text.empty()) {
    auto per_page = parse_int(text);
    if (!per_page) return std::nullopt;
    query.per_page = *per_page;
  }
  if (auto text = request.get_param_value("skipTotal"); !text.empty()) {
    auto skip = parse_bool(text);
    if (!skip) return std::nullopt;
    query.skip_total = *skip;
  }
  if (auto text = request.get_param_value("filter"); !text.empty()) {
    query.filter = pb::parse_filter(text);
    if (!query.filter) return std::nullopt;
  }
  return query;
}

}  // namespace

std::expected<std::unique_ptr<PocketbaseStandIn>, std::string> PocketbaseStandIn::create(
    PocketbaseOptions options) {
  auto store = pb::Store::open(options.database);
  if (!store) return std::unexpected(store.error());
  return std::unique_ptr<PocketbaseStandIn>(
      new PocketbaseStandIn(std::move(options), std::move(*store)));
}

PocketbaseStandIn::PocketbaseStandIn(PocketbaseOptions options, std::unique_ptr<pb::Store> store)
    : options_(std::move(options)),
      store_(std::move(store)),
      superuser_id_(store_->new_id()),
      superuser_created_(pb::format_datetime(std::chrono::system_clock::now())),
      server_(options_.tls) {
  route();
}

PocketbaseStandIn::~PocketbaseStandIn() {
  server_.stop();
}

std::expected<int, std::string> PocketbaseStandIn::start(const std::string& host, int port) {
  return server_.start(host, port);
}

void PocketbaseStandIn::expire_all_tokens() {
  std::lock_guard lock(mutex_);
  tokens_.clear();
}

std::vector<PocketbaseRequest> PocketbaseStandIn::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::string PocketbaseStandIn::issue_token() {
  std::random_device entropy;
  std::array<std::uint32_t, 8> words{};
  for (auto& word : words)
    word = entropy();
  std::string token;
  constexpr std::string_view kHex = "0123456789abcdef";
  for (std::uint32_t word : words) {
    for (int shift = 28; shift >= 0; shift -= 4)
      token += kHex[(word >> shift) & 0xF];
  }
  const auto now = SteadyClock::now();
  std::lock_guard lock(mutex_);
  std::erase_if(tokens_, [&](const auto& entry) { return entry.second <= now; });
  tokens_[token] = now + options_.token_lifetime;
  return token;
}

bool PocketbaseStandIn::is_superuser(const std::string& authorization) const {
  std::string_view token = authorization;
  if (token.size() >= 7 && pb::iequals(token.substr(0, 7), "Bearer ")) token.remove_prefix(7);
  if (token.empty()) return false;
  std::lock_guard lock(mutex_);
  const auto it = tokens_.find(std::string(token));
  return it != tokens_.end() && SteadyClock::now() < it->second;
}

void PocketbaseStandIn::report(std::string_view method, std::string_view path,
                               std::string_view failure) const {
  if (failure.empty() || !options_.on_failure) return;
  std::string line(method);
  line += ' ';
  line += path;
  line += ": ";
  line += failure;
  options_.on_failure(line);
}

void PocketbaseStandIn::route() {
  httplib::Server& server = server_.server();
  server.set_payload_max_length(kBodyLimit);

  server.set_pre_routing_handler([this](const httplib::Request& request, httplib::Response&) {
    std::lock_guard lock(mutex_);
    requests_.push_back({request.method, request.path});
    return httplib::Server::HandlerResponse::Unhandled;
  });
  // Routes that do not exist, and failures httplib answers itself, get PocketBase's body.
  server.set_error_handler(httplib::Server::HandlerWithResponse(
      [](const httplib::Request&, httplib::Response& response) {
        if (!response.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
        answer(response, error_reply(response.status, default_message(response.status)));
        return httplib::Server::HandlerResponse::Handled;
      }));
  server.set_exception_handler([this](const httplib::Request& request, httplib::Response& response,
                                      std::exception_ptr exception) {
    try {
      std::rethrow_exception(std::move(exception));
    } catch (const std::exception& failure) {
      report(request.method, request.path, failure.what());
    } catch (...) {
      report(request.method, request.path, "an exception of unknown type");
    }
    answer(response, error_reply(500, kBadRequest));
  });

  const auto superuser = [this](const httplib::Request& request) {
    return is_superuser(request.get_header_value("Authorization"));
  };

  server.Post("/api/collections/_superusers/auth-with-password",
              [this](const httplib::Request& request, httplib::Response& response) {
                if (options_.login_paths == PocketbaseLoginPaths::kLegacyOnly) {
                  return answer(response, legacy_error(404, kNotFound));
                }
                Body body = read_body(request);
                auto login = body ? read_login(*body) : std::nullopt;
                if (!login) return answer(response, error_reply(400, kLoginUnreadable));
                if (Object blank = blank_members(*login); !blank.empty()) {
                  return answer(response, error_reply(400, kLoginInvalid, std::move(blank)));
                }
                if (!is_superuser_login(*login, options_)) {
                  return answer(response, error_reply(400, kLoginFailed));
                }
                answer(response,
                       Reply{200, Object{{"record", Object{{"collectionId", kSuperusersId},
                                                           {"collectionName", "_superusers"},
                                                           {"created", superuser_created_},
                                                           {"email", options_.superuser_email},
                                                           {"emailVisibility", false},
                                                           {"id", superuser_id_},
                                                           {"updated", superuser_created_},
                                                           {"verified", true}}},
                                         {"token", issue_token()}}});
              });

  server.Post("/api/admins/auth-with-password", [this](const httplib::Request& request,
                                                       httplib::Response& response) {
    if (options_.login_paths == PocketbaseLoginPaths::kCurrentOnly) {
      return answer(response, error_reply(404, kNotFound));
    }
    Body body = read_body(request);
    auto login = body ? read_login(*body) : std::nullopt;
    if (!login) return answer(response, legacy_error(400, kBadRequest));
    Object invalid = blank_members(*login);
    const std::size_t at = login->identity.find('@');
    if (!login->identity.empty() &&
        (at == std::string::npos || at == 0 || at + 1 == login->identity.size())) {
      invalid["identity"] = pb::invalid("validation_is_email", "must be a valid email address");
    }
    if (!invalid.empty()) {
      return answer(response, legacy_error(400, kBadRequest, std::move(invalid)));
    }
    if (!is_superuser_login(*login, options_)) {
      return answer(response, legacy_error(400, kLoginFailed));
    }
    answer(response, Reply{200, Object{{"token", issue_token()},
                                       {"admin", Object{{"id", superuser_id_},
                                                        {"created", superuser_created_},
                                                        {"updated", superuser_created_},
                                                        {"avatar", 0},
                                                        {"email", options_.superuser_email}}}}});
  });

  // A route the store answers once `guard` lets the request through. The store's failure, when
  // it has one, goes to whoever listens.
  const auto store_route = [this](auto guard, auto call) {
    return [this, guard, call](const httplib::Request& request, httplib::Response& response) {
      if (!guard(request, response)) return;
      const Reply reply = call(request);
      report(request.method, request.path, reply.failure);
      answer(response, reply);
    };
  };

  // Collection calls check the token before anything else: a guest gets 401 even for a
  // collection that does not exist.
  const auto guard_collections = [superuser](const httplib::Request& request,
                                             httplib::Response& response) {
    if (superuser(request)) return true;
    answer(response, error_reply(401, kCollectionGuest));
    return false;
  };
  server.Get(R"(/api/collections/([^/]+))",
             store_route(guard_collections, [this](const httplib::Request& request) {
               return store_->view_collection(request.matches[1].str());
             }));
  server.Post("/api/collections",
              store_route(guard_collections, [this](const httplib::Request& request) {
                return store_->create_collection(read_body(request));
              }));
  server.Patch(R"(/api/collections/([^/]+))",
               store_route(guard_collections, [this](const httplib::Request& request) {
                 return store_->update_collection(request.matches[1].str(), read_body(request));
               }));

  // Record calls look the collection up first; every collection is superuser-only, so a guest
  // (a missing, unknown or expired token) is refused with 403 rather than 401. PocketBase
  // answers a lookup that failed as it answers a missing collection.
  const auto guard_records = [this, superuser](const httplib::Request& request,
                                               httplib::Response& response) {
    if (const Reply found = store_->view_collection(request.matches[1].str());
        found.status != 200) {
      report(request.method, request.path, found.failure);
      answer(response, error_reply(404, kMissingCollection));
      return false;
    }
    if (!superuser(request)) {
      answer(response, error_reply(403, kRecordGuest));
      return false;
    }
    return true;
  };
  server.Get(R"(/api/collections/([^/]+)/records)",
             store_route(guard_records, [this](const httplib::Request& request) {
               auto query = read_list_query(request);
               if (!query) return error_reply(400, kBadRequest);
               return store_->list_records(request.matches[1].str(), *query);
             }));
  server.Post(R"(/api/collections/([^/]+)/records)",
              store_route(guard_records, [this](const httplib::Request& request) {
                return store_->create_record(request.matches[1].str(), read_body(request));
              }));
  server.Patch(R"(/api/collections/([^/]+)/records/([^/]+))",
               store_route(guard_records, [this](const httplib::Request& request) {
                 return store_->update_record(request.matches[1].str(), request.matches[2].str(),
                                              read_body(request));
               }));
}

}  // namespace devstack
