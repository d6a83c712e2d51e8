#include "quillon/post_store.hpp"

#include "quillon/pocketbase/records.hpp"

namespace quillon {

PocketbasePostStore::PocketbasePostStore(const http::Client& client,
                                         pocketbase::PocketbaseAuthContext& context,
                                         std::string base_url, std::string collection)
    : client_(client),
      context_(context),
      base_url_(std::move(base_url)),
      collection_(std::move(collection)) {}

boost::asio::awaitable<Result<std::optional<pocketbase::PostRecord>>> PocketbasePostStore::find(
    const std::string& pda) {
  co_return co_await pocketbase::get_existing_post_record(client_, context_, base_url_, collection_,
                                                          pda);
}

boost::asio::awaitable<Result<void>> PocketbasePostStore::record_post(
    const std::string& pda, const std::optional<std::string>& record_id, std::int64_t posted_unix) {
  co_return co_await pocketbase::upsert_post_record(client_, context_, base_url_, collection_, pda,
                                                    record_id, posted_unix);
}

}  // namespace quillon
