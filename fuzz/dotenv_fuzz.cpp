// The .env loader, applied to arbitrary file text.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz_check.hpp"
#include "quillon/config/dotenv.hpp"

namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

Entries apply(std::string_view text) {
  Entries entries;
  quillon::apply_dotenv(text, [&](const std::string& key, const std::string& value) {
    entries.emplace_back(key, value);
  });
  return entries;
}

bool is_key(std::string_view key) {
  const auto letter = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
  };
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  return !key.empty() && letter(key.front()) &&
         std::ranges::all_of(key, [&](char c) { return letter(c) || digit(c); });
}

bool starts_with(const Entries& whole, const Entries& part) {
  return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  const Entries entries = apply(text);

  Entries line_by_line;
  for (std::string_view rest = text; !rest.empty();) {
    const std::size_t newline = rest.find('\n');
    const Entries line = apply(rest.substr(0, newline));
    fuzz::check(line.size() <= 1, "a line sets at most one variable");
    line_by_line.insert(line_by_line.end(), line.begin(), line.end());
    rest = newline == std::string_view::npos ? std::string_view{} : rest.substr(newline + 1);
  }
  // Loading stops at a malformed line, so it may set fewer.
  fuzz::check(starts_with(line_by_line, entries), "each line is read on its own");

  for (const auto& [key, value] : entries) {
    fuzz::check(is_key(key), "only well-formed keys are set");
    // The environment keeps C strings: a NUL would cut the value short.
    fuzz::check(value.find('\0') == std::string::npos, "no value holds a NUL");
  }
  return 0;
}
