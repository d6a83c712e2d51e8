#pragma once

// A setting's whole number: decimal digits only (no sign, no blanks, no unit), within a range.

#include <algorithm>
#include <charconv>
#include <optional>
#include <string_view>

#include "text/ascii.hpp"

namespace quillon {

[[nodiscard]] inline std::optional<long> whole_number(std::string_view text, long min, long max) {
  if (text.empty() || text.size() > 9 || !std::ranges::all_of(text, text::is_ascii_digit)) {
    return std::nullopt;
  }
  long value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  if (value < min || value > max) return std::nullopt;
  return value;
}

}  // namespace quillon
