#pragma once

// Where a step writes the warnings it meets on its way. The cycle hands each step the lines of
// the PDA it works for, so that a warning about that PDA's exchange stays in the PDA's block;
// start-up, which works for no PDA, writes them at once.

#include <string>

namespace quillon {

class WarningSink {
 public:
  virtual void warn(std::string text) = 0;

 protected:
  ~WarningSink() = default;
};

// Writes each warning as it comes, on the service's target.
class ImmediateWarnings final : public WarningSink {
 public:
  void warn(std::string text) override;
};

}  // namespace quillon
