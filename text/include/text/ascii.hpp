#pragma once

// ASCII-only text helpers for protocol text (header names, media-type parameters, log-filter
// directives, .env lines): the C library's versions follow the locale, which protocol text must
// not.

#include <algorithm>
#include <string>
#include <string_view>

namespace text {

inline constexpr std::string_view kBlanks = " \t";

[[nodiscard]] constexpr char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

[[nodiscard]] constexpr bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}

[[nodiscard]] constexpr bool is_ascii_alpha(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

[[nodiscard]] constexpr bool is_ascii_alphanumeric(char c) {
  return is_ascii_alpha(c) || is_ascii_digit(c);
}

[[nodiscard]] inline std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  std::ranges::transform(lower, lower.begin(), [](char c) { return ascii_lower(c); });
  return lower;
}

[[nodiscard]] constexpr bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

// `text` without the characters of `front` at its beginning and of `back` at its end.
[[nodiscard]] constexpr std::string_view trim(std::string_view text,
                                              std::string_view front = kBlanks,
                                              std::string_view back = kBlanks) {
  const auto first = text.find_first_not_of(front);
  if (first == std::string_view::npos) return {};
  text.remove_prefix(first);
  return text.substr(0, text.find_last_not_of(back) + 1);
}

}  // namespace text
