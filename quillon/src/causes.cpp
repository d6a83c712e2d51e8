#include "quillon/causes.hpp"

#include "quillon/pda_log.hpp"

namespace quillon {

void log_causes(const Error& error) {
  PdaLog(/*hold=*/false).causes(error);
}

}  // namespace quillon
