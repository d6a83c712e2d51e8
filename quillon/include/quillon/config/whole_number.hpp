#pragma once

// A setting's whole number: decimal digits only (no sign, no blanks, no unit), within a range,
// and the number stored in a field of each type a whole number fills.

#include <algorithm>
#include <charconv>
#include <chrono>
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

// REQUIRES: `number` is within the range of its setting, which fits an int.
inline void store_whole_number(int& field, long number) {
  field = static_cast<int>(number);
}
inline void store_whole_number(std::chrono::seconds& field, long number) {
  field = std::chrono::seconds(number);
}
inline void store_whole_number(std::optional<std::chrono::seconds>& field, long number) {
  field = std::chrono::seconds(number);
}

}  // namespace quillon
