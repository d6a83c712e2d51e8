#include "quillon/cycle/post_store.hpp"

#include <utility>

namespace quillon {

boost::asio::awaitable<Result<PostRecords>> PostStore::get_existing_post_records(
    std::span<const std::string> pdas, WarningSink& warnings) {
  PostRecords found;
  for (const std::string& pda : pdas) {
    auto record = co_await get_existing_post_record(pda, warnings);
    if (!record) co_return std::unexpected(std::move(record.error()));
    if (*record) found.emplace(pda, std::move(**record));
  }
  co_return found;
}

boost::asio::awaitable<Result<PostRecords>> PostStore::get_recent_post_records(std::int64_t,
                                                                               WarningSink&) {
  co_return PostRecords{};
}

}  // namespace quillon
