#pragma once

// The end-to-end tests' own view of the post records: the daemon's PocketBase client, signed in
// as the stand-in's superuser on first use.

#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "../support_namespace.hpp"
#include "http/client.hpp"
#include "post_store_calls.hpp"
#include "quillon/pocketbase/post_store.hpp"
#include "test_support/run_awaitable.hpp"

namespace quillon::test_support {

class PostRecords {
 public:
  PostRecords(std::string base_url, std::string collection, std::string email, std::string password)
      : store_(http_, {.base_url = std::move(base_url),
                       .collection = std::move(collection),
                       .superuser_email = std::move(email),
                       .superuser_password = std::move(password)}) {}

  // The record of `pda` as the daemon reads it.
  std::optional<pocketbase::PostRecord> record_of(const std::string& pda) {
    auto found = test_support::run_awaitable(io_, get_existing_post_record(store(), pda));
    EXPECT_TRUE(found) << found.error().message;
    return found ? *found : std::nullopt;
  }

  // Bootstraps the collection as the daemon would, then writes a new record for `pda`.
  void write_record(const std::string& pda, std::int64_t posted_unix) {
    auto bootstrapped = test_support::run_awaitable(io_, store().ensure_pocketbase_collection());
    EXPECT_TRUE(bootstrapped) << bootstrapped.error().message;
    auto written = test_support::run_awaitable(
        io_, upsert_post_record(store(), pda, std::nullopt, posted_unix));
    EXPECT_TRUE(written) << written.error().message;
  }

  // The superuser token this view signed in with.
  const std::string& token() { return store().context().token; }

 private:
  pocketbase::PocketbasePostStore& store() {
    if (!signed_in_) {
      auto signed_in = test_support::run_awaitable(io_, store_.establish_auth_context());
      if (!signed_in) throw std::runtime_error(signed_in.error().message);
      signed_in_ = true;
    }
    return store_;
  }

  boost::asio::io_context io_;
  http::Client http_ = *http::Client::create(io_.get_executor());
  pocketbase::PocketbasePostStore store_;
  bool signed_in_ = false;
};

}  // namespace quillon::test_support
