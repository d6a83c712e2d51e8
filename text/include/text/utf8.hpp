#pragma once

// The one reader of UTF-8 sequences in the tree: what counts as a well-formed scalar value, and
// how far an ill-formed sequence reaches, both as the Unicode standard (section 3.9, table 3-7)
// defines them. Overlong forms, UTF-16 surrogates (U+D800 to U+DFFF), values above U+10FFFF,
// stray continuation bytes and sequences cut short are all ill-formed.

#include <cstddef>
#include <string_view>

namespace text {

// Bytes (1 to 4) of the well-formed scalar value at the start of `text`; 0 when `text` is empty
// or does not start with one.
[[nodiscard]] std::size_t utf8_scalar_length(std::string_view text);

// Bytes of the maximal subpart of the ill-formed sequence at the start of `text`: the longest
// prefix that could still begin a well-formed sequence, and at least one byte. A decoder that
// replaces each maximal subpart with one U+FFFD substitutes as the standard recommends. 0 when
// `text` is empty or starts with a well-formed scalar value.
[[nodiscard]] std::size_t utf8_ill_formed_length(std::string_view text);

// The scalar value at the start of `text`, whose bytes utf8_scalar_length counts; U+FFFD when
// `text` is empty or does not start with a well-formed scalar value.
[[nodiscard]] char32_t utf8_scalar_value(std::string_view text);

}  // namespace text
