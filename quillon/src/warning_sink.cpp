#include "quillon/warning_sink.hpp"

#include "quillon/logging.hpp"

namespace quillon {

void ImmediateWarnings::warn(std::string text) {
  logger().warn("{}", text);
}

}  // namespace quillon
