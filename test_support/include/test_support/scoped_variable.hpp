#pragma once

// An environment variable set or removed for one scope, its earlier value put back after it.
// The environment is process-wide and not guarded against threads: make the change before
// starting threads that read it.

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

namespace test_support {

class ScopedVariable {
 public:
  // Sets `name` to `value`, or removes it when `value` is nullopt.
  ScopedVariable(std::string name, const std::optional<std::string>& value)
      : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    assign(value);
  }
  ~ScopedVariable() { assign(old_); }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  void assign(const std::optional<std::string>& value) const {
    if (value) {
      ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }

  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace test_support
