#include "fatal.hpp"

#include <cstdio>
#include <cstdlib>

namespace rpc_client::detail {

void fatal(std::string_view message) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  std::abort();
}

}  // namespace rpc_client::detail
