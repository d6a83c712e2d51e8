#pragma once

// The post-record calls of tests that work for no PDA's block, as start-up does: warnings met on
// the way (a token renewed) are written at once, on the service's target.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>

#include "quillon/cycle/post_store.hpp"
#include "quillon/cycle/posts.hpp"
#include "quillon/error.hpp"
#include "quillon/logging/warning_sink.hpp"
#include "support_namespace.hpp"

namespace quillon::test_support {

[[nodiscard]] inline boost::asio::awaitable<Lookup> get_existing_post_record(
    PostStore& store, const std::string& pda) {
  ImmediateWarnings warnings;
  co_return co_await store.get_existing_post_record(pda, warnings);
}

[[nodiscard]] inline boost::asio::awaitable<Result<void>> upsert_post_record(
    PostStore& store, const std::string& pda, const std::optional<std::string>& record_id,
    std::int64_t posted_unix) {
  ImmediateWarnings warnings;
  co_return co_await store.upsert_post_record(pda, record_id, posted_unix, warnings);
}

}  // namespace quillon::test_support
