#include "quillon/logging/warning_sink.hpp"

#include "quillon/logging/logging.hpp"

namespace quillon {

void ImmediateWarnings::warn(std::string text) {
  logger().warn("{}", text);
}

}  // namespace quillon
