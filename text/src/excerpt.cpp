#include "text/excerpt.hpp"

#include <cstdint>

namespace text {
namespace {

bool is_continuation_byte(char c) {
  return (static_cast<std::uint8_t>(c) & 0xC0) == 0x80;
}

}  // namespace

std::string excerpt(std::string_view text) {
  if (text.size() <= kExcerptBytes) return std::string(text);
  // Back to the start of the sequence the cut falls into, so that no half character is shown;
  // a UTF-8 sequence has at most three continuation bytes.
  std::size_t cut = kExcerptBytes;
  for (int back = 0; back < 3 && is_continuation_byte(text[cut]); ++back)
    --cut;
  if (is_continuation_byte(text[cut])) cut = kExcerptBytes;  // not UTF-8 here: cut the bytes
  std::string shown(text.substr(0, cut));
  shown += "\xE2\x80\xA6 (" + std::to_string(text.size()) + " bytes in all)";
  return shown;
}

}  // namespace text
