#include "quillon/service/dry_run.hpp"

#include "quillon/logging/logging.hpp"

namespace quillon {

boost::asio::awaitable<Result<bool>> check_collection_for_dry_run(
    pocketbase::PocketbasePostStore& pocketbase, const std::string& collection) {
  auto change = co_await pocketbase.check_pocketbase_collection();
  if (!change) co_return std::unexpected(std::move(change.error()));
  switch (*change) {
    case pocketbase::CollectionChange::kNone:
      break;
    case pocketbase::CollectionChange::kCreate:
      logger().info("Would create PocketBase collection {}", collection);
      co_return false;
    case pocketbase::CollectionChange::kUpdate:
      logger().info("Would update PocketBase collection {}", collection);
      break;
  }
  co_return true;
}

boost::asio::awaitable<Lookup> NoPostRecords::get_existing_post_record(const std::string&,
                                                                       WarningSink&) {
  co_return std::nullopt;
}

boost::asio::awaitable<Result<void>> NoPostRecords::upsert_post_record(
    const std::string& pda, const std::optional<std::string>&, std::int64_t, WarningSink&) {
  co_return fail("a dry run writes no post record, not even for " + pda);
}

}  // namespace quillon
