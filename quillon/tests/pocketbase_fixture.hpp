#pragma once

// Shared vocabulary of the record-store client tests: a scripted PocketBase (the fake server),
// the one HTTP client, captured log lines, and requests reduced to what PocketBase sees of them.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "http/client.hpp"
#include "post_store_calls.hpp"
#include "quillon/logging/logging.hpp"
#include "quillon/pocketbase/post_store.hpp"
#include "test_support/fake_server.hpp"
#include "test_support/keys.hpp"
#include "test_support/log_capture.hpp"
#include "test_support/run_awaitable.hpp"

namespace quillon {

inline void PrintTo(const PostRecord& record, std::ostream* os) {
  *os << "{id=" << record.id << " last_posted_unix=";
  if (record.last_posted_unix) {
    *os << *record.last_posted_unix;
  } else {
    *os << "none";
  }
  *os << '}';
}

}  // namespace quillon

namespace quillon::pocketbase::test {

using test_support::get_existing_post_record;
using test_support::upsert_post_record;

inline constexpr const char* kEmail = "admin@example.com";
inline constexpr const char* kPassword = "secret123";
inline constexpr const char* kLoginBody =
    R"({"identity":"admin@example.com","password":"secret123"})";
inline constexpr const char* kCollection = "deposit-state.main";
inline const std::string kPda = test_support::key_text(11);

// One request as PocketBase receives it.
struct Sent {
  std::string method;
  std::string target;  // path and query
  std::optional<std::string> authorization;
  std::optional<std::string> content_type;
  std::string body;

  friend bool operator==(const Sent&, const Sent&) = default;
  friend void PrintTo(const Sent& sent, std::ostream* os) {
    *os << sent.method << ' ' << sent.target << " auth=" << sent.authorization.value_or("-")
        << " type=" << sent.content_type.value_or("-") << " body=" << sent.body;
  }
};

inline Sent login_at(std::string path) {
  return Sent{"POST", std::move(path), std::nullopt, "application/json", kLoginBody};
}

inline Sent superuser_login() {
  return login_at(kSuperuserLoginPath);
}

inline Sent legacy_login() {
  return login_at(kLegacyAdminLoginPath);
}

inline Sent authorized(std::string method, std::string target, const std::string& token,
                       std::optional<std::string> body = std::nullopt) {
  return Sent{std::move(method), std::move(target), "Bearer " + token,
              body ? std::optional<std::string>("application/json") : std::nullopt,
              body.value_or("")};
}

inline std::string token_body(const std::string& token) {
  return R"({"record":{"id":"sywbhecnh46rhm0"},"token":")" + token + R"("})";
}

// Lookup results.
inline Result<std::optional<PostRecord>> absent() {
  return std::optional<PostRecord>();
}
inline Result<std::optional<PostRecord>> found(std::string id,
                                               std::optional<std::int64_t> last_posted_unix) {
  return std::optional<PostRecord>(PostRecord{std::move(id), last_posted_unix});
}

// Closes the connection without answering. libcurl sends a request once more when a kept-alive
// connection closes before the answer, so a lost answer on a reused connection takes two.
inline const test_support::Reply kDrop{.close_without_reply = true};

// What `server` has received so far.
inline std::vector<Sent> received(const test_support::FakeServer& server) {
  std::vector<Sent> requests;
  for (const auto& request : server.requests()) {
    requests.push_back(Sent{request.method, request.target, request.header("authorization"),
                            request.header("content-type"), request.body});
  }
  return requests;
}

class PocketbaseTest : public ::testing::Test {
 protected:
  template <typename T>
  T run(boost::asio::awaitable<T> task) {
    return test_support::run_awaitable(io_, std::move(task));
  }

  // A client of `collection` at `base_url`, configured with `token` and the credentials given.
  [[nodiscard]] PocketbasePostStore configured(std::string base_url,
                                               std::optional<std::string> token,
                                               std::optional<std::string> email,
                                               std::optional<std::string> password,
                                               std::string collection = kCollection) const {
    return PocketbasePostStore(client_, {.base_url = std::move(base_url),
                                         .collection = std::move(collection),
                                         .auth_token = std::move(token),
                                         .superuser_email = std::move(email),
                                         .superuser_password = std::move(password)});
  }

  // A client of the collection at `base_url` holding `token`, with or without superuser
  // credentials.
  [[nodiscard]] PocketbasePostStore pocketbase_at(std::string base_url, std::string token,
                                                  bool credentials = true) const {
    if (!credentials) return configured(std::move(base_url), std::move(token), {}, {});
    return configured(std::move(base_url), std::move(token), kEmail, kPassword);
  }
  [[nodiscard]] PocketbasePostStore pocketbase(const test_support::FakeServer& server,
                                               std::string token, bool credentials = true) const {
    return pocketbase_at(server.url(), std::move(token), credentials);
  }
  [[nodiscard]] PocketbasePostStore pocketbase(std::string token, bool credentials = true) const {
    return pocketbase(server_, std::move(token), credentials);
  }

  [[nodiscard]] std::vector<Sent> sent() const { return received(server_); }

  [[nodiscard]] std::vector<std::string> warnings() const {
    return logs_.lines_at(spdlog::level::warn);
  }
  [[nodiscard]] std::vector<std::string> infos() const {
    return logs_.lines_at(spdlog::level::info);
  }

  test_support::LogCapture logs_{kServiceTarget};
  boost::asio::io_context io_;
  http::Client client_ = *http::Client::create(io_.get_executor());
  test_support::FakeServer server_;
};

}  // namespace quillon::pocketbase::test
