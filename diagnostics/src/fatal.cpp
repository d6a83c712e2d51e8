#include "diagnostics/fatal.hpp"

#include <cstdio>
#include <cstdlib>

namespace diagnostics {

void fatal(std::string_view message) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  std::abort();
}

}  // namespace diagnostics
