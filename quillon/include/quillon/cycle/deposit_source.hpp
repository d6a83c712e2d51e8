#pragma once

// The cycle's port to the chain: where the deposit requests are found.

#include <boost/asio/awaitable.hpp>
#include <string>
#include <vector>

#include "quillon/error.hpp"

namespace quillon {

// Finds the deposit requests on chain: their PDAs in the order the chain node returned them,
// or the error that made discovery fail.
class DepositSource {
 public:
  virtual ~DepositSource() = default;
  [[nodiscard]] virtual boost::asio::awaitable<Result<std::vector<std::string>>> discover() = 0;
};

}  // namespace quillon
