#include "http/body_text.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "text/ascii.hpp"
#include "text/utf8.hpp"

namespace http {
namespace {

enum class Charset { kUtf8, kLatin1, kWindows1252 };

// The value of the "charset" parameter of a media type such as
// `text/plain; format=flowed; charset="ISO-8859-1"`, unquoted.
std::optional<std::string> charset_parameter(std::string_view content_type) {
  std::size_t semicolon = content_type.find(';');
  while (semicolon != std::string_view::npos) {
    content_type.remove_prefix(semicolon + 1);
    std::size_t equals = content_type.find('=');
    if (equals == std::string_view::npos) return std::nullopt;
    std::string_view name = text::trim(content_type.substr(0, equals));
    content_type.remove_prefix(equals + 1);
    content_type = text::trim(content_type);
    std::string value;
    if (!content_type.empty() && content_type.front() == '"') {
      // A quoted string; a backslash escapes the next character.
      std::size_t i = 1;
      for (; i < content_type.size() && content_type[i] != '"'; ++i) {
        if (content_type[i] == '\\' && i + 1 < content_type.size()) ++i;
        value += content_type[i];
      }
      content_type.remove_prefix(i < content_type.size() ? i + 1 : i);
      semicolon = content_type.find(';');
    } else {
      semicolon = content_type.find(';');
      value = text::trim(content_type.substr(0, semicolon));
    }
    if (text::equals_ignoring_case(name, "charset")) return value;
  }
  return std::nullopt;
}

Charset charset_of(const Response& response) {
  std::optional<std::string_view> content_type = response.header("content-type");
  if (!content_type) return Charset::kUtf8;
  std::optional<std::string> name = charset_parameter(*content_type);
  if (!name) return Charset::kUtf8;
  for (std::string_view latin1 :
       {"iso-8859-1", "iso8859-1", "iso_8859-1", "latin1", "l1", "us-ascii", "ascii"}) {
    if (text::equals_ignoring_case(*name, latin1)) return Charset::kLatin1;
  }
  for (std::string_view cp1252 : {"windows-1252", "cp1252", "x-cp1252"}) {
    if (text::equals_ignoring_case(*name, cp1252)) return Charset::kWindows1252;
  }
  // UTF-8 itself, and every charset this decoder does not know.
  return Charset::kUtf8;
}

void append_utf8(std::string& out, char32_t code_point) {
  if (code_point < 0x80) {
    out += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    out += static_cast<char>(0xC0 | (code_point >> 6));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    out += static_cast<char>(0xE0 | (code_point >> 12));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code_point >> 18));
    out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  }
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Copies well-formed UTF-8 and replaces each maximal subpart of an ill-formed sequence with one
// U+FFFD, the practice of the Unicode standard (section 3.9) and the WHATWG decoder.
std::string decode_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    if (const std::size_t length = text::utf8_scalar_length(bytes); length != 0) {
      out.append(bytes.substr(0, length));
      bytes.remove_prefix(length);
    } else {
      out += kReplacement;
      bytes.remove_prefix(text::utf8_ill_formed_length(bytes));
    }
  }
  return out;
}

// windows-1252 at 0x80-0x9F; the five unassigned bytes map to the C1 control of the same value.
constexpr std::array<char16_t, 32> kWindows1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

std::string decode_single_byte(std::string_view bytes, Charset charset) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char c : bytes) {
    auto byte = static_cast<std::uint8_t>(c);
    if (charset == Charset::kWindows1252 && byte >= 0x80 && byte <= 0x9F) {
      append_utf8(out, kWindows1252High[byte - 0x80]);
    } else {
      append_utf8(out, byte);
    }
  }
  return out;
}

}  // namespace

std::string body_text(const Response& response) {
  if (response.body_error) return {};
  Charset charset = charset_of(response);
  if (charset == Charset::kUtf8) return decode_utf8(response.body);
  return decode_single_byte(response.body, charset);
}

}  // namespace http
