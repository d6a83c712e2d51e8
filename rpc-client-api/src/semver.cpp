/*
 * Parses a semantic version by taking pieces off the front of one view that the helpers share by
 * reference. Major, minor and patch come first with dots between them, then an optional
 * pre-release after "-", then optional build metadata after "+". A helper advances the view only
 * on success and otherwise returns a message naming the part it was reading. Text left over at the
 * end is an error.
 */
#include "rpc_client_api/semver.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "text/ascii.hpp"

namespace rpc_client_api {
namespace {

using text::is_ascii_digit;

bool is_identifier_char(char c) {
  return text::is_ascii_alphanumeric(c) || c == '-';
}

// The {:?} format quotes and escapes the character, so a stray l is shown as 'l'.
std::string unexpected_at(std::string_view rest, std::string_view what) {
  if (rest.empty()) return fmt::format("unexpected end of input while parsing {}", what);
  return fmt::format("unexpected character {:?} while parsing {}", rest.front(), what);
}

// Consumes a version number from the front of `rest`.
std::expected<std::uint64_t, std::string> take_number(std::string_view& rest,
                                                      std::string_view what) {
  std::size_t digits = 0;
  while (digits < rest.size() && is_ascii_digit(rest[digits]))
    ++digits;
  if (digits == 0) return std::unexpected(unexpected_at(rest, what));
  // A lone 0 is a valid number, but 01 is refused.
  if (digits > 1 && rest.front() == '0') {
    return std::unexpected(fmt::format("invalid leading zero in {}", what));
  }
  std::uint64_t value = 0;
  for (char c : rest.substr(0, digits)) {
    auto digit = static_cast<std::uint64_t>(c - '0');
    // Checks before multiplying, since unsigned overflow would wrap silently. At value
    // 1844674407370955161 the digit 5 still fits and gives 18446744073709551615, while the digit 6
    // is refused.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
      return std::unexpected(fmt::format("value of {} exceeds the largest 64-bit number", what));
    }
    value = value * 10 + digit;
  }
  rest.remove_prefix(digits);
  return value;
}

std::expected<void, std::string> expect_dot(std::string_view& rest, std::string_view what) {
  if (rest.empty() || rest.front() != '.') return std::unexpected(unexpected_at(rest, what));
  rest.remove_prefix(1);
  return {};
}

// Consumes dot-separated identifiers up to the first of `stops` (or the end) from `rest`.
std::expected<std::string, std::string> take_identifiers(std::string_view& rest,
                                                         std::string_view stops,
                                                         bool numeric_leading_zero_allowed,
                                                         std::string_view what) {
  // find_first_of returns npos when no stop occurs or `stops` is empty; the minimum turns that
  // into the full length.
  std::size_t end = std::min(rest.find_first_of(stops), rest.size());
  std::string_view identifiers = rest.substr(0, end);
  std::size_t start = 0;
  while (true) {
    std::size_t dot = identifiers.find('.', start);
    // In the last segment `dot` is npos, and substr clamps the huge count to the end. After a
    // trailing dot `start` equals the size, which substr accepts and answers with an empty
    // segment.
    std::string_view segment = identifiers.substr(start, dot - start);
    if (segment.empty())
      return std::unexpected(fmt::format("empty identifier segment in {}", what));
    bool numeric = true;
    for (char c : segment) {
      if (!is_identifier_char(c)) {
        return std::unexpected(fmt::format("unexpected character {:?} while parsing {}", c, what));
      }
      numeric = numeric && is_ascii_digit(c);
    }
    // Only all-digit segments are held to this rule: 01 is refused in a pre-release, but 0a
    // passes.
    if (numeric && segment.size() > 1 && segment.front() == '0' && !numeric_leading_zero_allowed) {
      return std::unexpected(fmt::format("invalid leading zero in {}", what));
    }
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  rest.remove_prefix(end);
  return std::string(identifiers);
}

}  // namespace

std::expected<SemVer, std::string> parse_semver(std::string_view text) {
  if (text.empty()) return std::unexpected("empty string, expected a semver version");
  SemVer version;
  std::string_view rest = text;
  auto major = take_number(rest, "major version number");
  if (!major) return std::unexpected(std::move(major.error()));
  if (auto dot = expect_dot(rest, "major version number"); !dot)
    return std::unexpected(dot.error());
  auto minor = take_number(rest, "minor version number");
  if (!minor) return std::unexpected(std::move(minor.error()));
  if (auto dot = expect_dot(rest, "minor version number"); !dot)
    return std::unexpected(dot.error());
  auto patch = take_number(rest, "patch version number");
  if (!patch) return std::unexpected(std::move(patch.error()));
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;

  // Testing for "-" first means a hyphen inside build metadata, as in 1.0.0+a-b, is not taken for
  // a pre-release.
  if (!rest.empty() && rest.front() == '-') {
    rest.remove_prefix(1);
    // The "+" stays at the front of `rest`, where the next check looks for it.
    auto pre = take_identifiers(rest, "+", false, "pre-release identifier");
    if (!pre) return std::unexpected(std::move(pre.error()));
    version.pre_release = std::move(*pre);
  }
  if (!rest.empty() && rest.front() == '+') {
    rest.remove_prefix(1);
    // Build metadata runs to the end; a second "+" is then an unexpected character.
    auto build = take_identifiers(rest, "", true, "build metadata");
    if (!build) return std::unexpected(std::move(build.error()));
    version.build = std::move(*build);
  }
  if (!rest.empty()) return std::unexpected(unexpected_at(rest, "patch version number"));
  return version;
}

}  // namespace rpc_client_api
