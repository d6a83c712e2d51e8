#pragma once

// The cycle's post records, kept in the PocketBase collection.

#include <string>

#include "http/client.hpp"
#include "quillon/cycle.hpp"
#include "quillon/pocketbase/auth.hpp"

namespace quillon {

class PocketbasePostStore final : public PostStore {
 public:
  // All references must outlive the store. The context's token may be renewed by any call.
  PocketbasePostStore(const http::Client& client, pocketbase::PocketbaseAuthContext& context,
                      std::string base_url, std::string collection);

  boost::asio::awaitable<Result<std::optional<pocketbase::PostRecord>>> find(
      const std::string& pda) override;
  boost::asio::awaitable<Result<void>> record_post(const std::string& pda,
                                                   const std::optional<std::string>& record_id,
                                                   std::int64_t posted_unix) override;

 private:
  const http::Client& client_;
  pocketbase::PocketbaseAuthContext& context_;
  std::string base_url_;
  std::string collection_;
};

}  // namespace quillon
