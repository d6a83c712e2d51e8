/*
 * Produces the texts a PocketBase client sees: JSON as Go's encoder writes it, error bodies, dates
 * and ids. go_json recurses through append_go_json, which passes strings to append_go_string and
 * doubles to go_number, and that uses go_fixed wherever no exponent is wanted. error_reply and
 * invalid build the error objects and run their messages through sentenize. The functions share no
 * changing state; random_id alters only the generator it is given.
 */
#include "devstack/pocketbase_wire.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace devstack::pb {
namespace {

constexpr std::string_view kHex = "0123456789abcdef";

void append_go_string(std::string& out, std::string_view text) {
  out += '"';
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The cast matters where char is signed: UTF-8 bytes would be negative there and count as
    // control characters below.
    const auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\b':
        out += "\\b";
        continue;
      case '\f':
        out += "\\f";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      default:
        break;
    }
    // Go escapes the HTML specials, and the two line separators JavaScript cannot hold raw.
    const bool line_separator = c == 0xE2 && i + 2 < text.size() &&
                                static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                                (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xA8;
    // U+2028 is E2 80 A8 and U+2029 is E2 80 A9, so masking off the last bit matches both. Two
    // bytes are skipped here and the loop's own step takes the third.
    if (line_separator) {
      out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      i += 2;
    } else if (c < 0x20 || c == '<' || c == '>' || c == '&') {
      // Codes that get here are below 0x80, so two hex digits are enough: < is 3C and ends in
      // 003c.
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
}

// Members are written in the order the object holds them. A caller that wants Go's sorted keys has
// to sort them beforehand.
void append_go_json(std::string& out, const boost::json::value& value) {
  switch (value.kind()) {
    case boost::json::kind::null:
      out += "null";
      break;
    case boost::json::kind::bool_:
      out += value.get_bool() ? "true" : "false";
      break;
    case boost::json::kind::int64:
      out += std::to_string(value.get_int64());
      break;
    case boost::json::kind::uint64:
      out += std::to_string(value.get_uint64());
      break;
    case boost::json::kind::double_:
      out += go_number(value.get_double());
      break;
    case boost::json::kind::string:
      append_go_string(out, value.get_string());
      break;
    case boost::json::kind::array: {
      out += '[';
      bool first = true;
      for (const boost::json::value& element : value.get_array()) {
        if (!first) out += ',';
        first = false;
        append_go_json(out, element);
      }
      out += ']';
      break;
    }
    case boost::json::kind::object: {
      out += '{';
      bool first = true;
      for (const auto& member : value.get_object()) {
        if (!first) out += ',';
        first = false;
        append_go_string(out, member.key());
        out += ':';
        append_go_json(out, member.value());
      }
      out += '}';
      break;
    }
  }
}

// Entry n is what eight shift steps make of the byte n under the reflected CRC-32 polynomial, so
// crc32 can take a whole byte per lookup. The table is built at compile time.
constexpr std::array<std::uint32_t, 256> make_crc_table() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    for (int k = 0; k < 8; ++k)
      c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}

constexpr auto kCrcTable = make_crc_table();

// Changes ASCII letters only and ignores the locale, so bytes of UTF-8 characters stay as they
// are.
char lower_char(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

// On success the pointer leads into `body`, which must outlive its use. JSON that is valid but not
// an object gets the same `unreadable` message as a body that could not be read.
std::expected<const boost::json::object*, Reply> sent_object(const Body& body,
                                                             std::string_view unreadable) {
  if (!body) {
    return std::unexpected(error_reply(400, body.error() == BodyError::kUnsupportedContentType
                                                ? "Unsupported Content-Type."
                                                : unreadable));
  }
  if (const boost::json::object* object = body->if_object()) return object;
  return std::unexpected(error_reply(400, unreadable));
}

Reply error_reply(int status, std::string_view message, boost::json::object data) {
  return Reply{status,
               boost::json::object{
                   {"data", std::move(data)}, {"message", sentenize(message)}, {"status", status}}};
}

boost::json::object invalid(std::string_view code, std::string_view message,
                            boost::json::object params) {
  boost::json::object entry{{"code", code}, {"message", sentenize(message)}};
  // The params member is left out altogether when there are none.
  if (!params.empty()) entry["params"] = std::move(params);
  return entry;
}

// Turns "not found" into "Not found." and leaves empty text empty. Only an ASCII first letter is
// raised, by the 32 that separates the two cases, and closing punctuation is not doubled.
std::string sentenize(std::string_view text) {
  std::string sentence(text);
  if (sentence.empty()) return sentence;
  if (sentence[0] >= 'a' && sentence[0] <= 'z') sentence[0] = static_cast<char>(sentence[0] - 32);
  const char last = sentence.back();
  if (last != '.' && last != '?' && last != '!') sentence += '.';
  return sentence;
}

// The newline at the end matches Go's json.Encoder, which puts one after each value.
std::string go_json(const boost::json::value& value) {
  std::string out;
  append_go_json(out, value);
  out += '\n';
  return out;
}

// The value must be finite, since the code below relies on finding an exponent in the printed
// text.
std::string go_fixed(double value) {
  // The shortest digits that read back as `value`, placed without an exponent. (to_chars in
  // fixed form would print all digits of large values: 123456789012345683968 where Go writes
  // 123456789012345680000.)
  std::array<char, 64> buffer{};
  const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                       std::chars_format::scientific);
  const std::string_view scientific(buffer.data(), end);
  const std::size_t e = scientific.find('e');
  std::string_view mantissa = scientific.substr(0, e);
  std::string sign;
  if (mantissa.starts_with('-')) {
    sign = "-";
    mantissa.remove_prefix(1);
  }
  std::string digits;
  for (const char c : mantissa) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  const std::string_view exponent_text = scientific.substr(e + 1);
  // from_chars reads a minus but not a plus, so a plus is stepped over.
  std::from_chars(exponent_text.data() + (exponent_text.front() == '+' ? 1 : 0),
                  exponent_text.data() + exponent_text.size(), exponent);
  // Negative zero keeps its sign and comes out as -0.
  if (digits == "0") return sign + "0";
  const auto count = static_cast<int>(digits.size());
  // The exponent is the place of the first digit. 1200 prints as 1.2e+03, so the digits 12 get 3 -
  // 2 + 1 = 2 zeros.
  if (exponent >= count - 1) return sign + digits + std::string(exponent - count + 1, '0');
  // 12.5 prints as 1.25e+01, so the point goes in after 1 + 1 = 2 digits.
  if (exponent >= 0) return sign + digits.insert(static_cast<std::size_t>(exponent) + 1, ".");
  // 0.00125 prints as 1.25e-03, so 3 - 1 = 2 zeros stand between the point and 125.
  return sign + "0." + std::string(-exponent - 1, '0') + digits;
}

std::string go_number(double value) {
  const double magnitude = std::fabs(value);
  // These are the limits at which Go's JSON encoder switches to an exponent. Zero needs its own
  // test because it lies below 1e-6 but is written plainly.
  if (magnitude == 0 || (magnitude >= 1e-6 && magnitude < 1e21)) return go_fixed(value);
  std::array<char, 64> buffer{};
  const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                       std::chars_format::scientific);
  std::string text(buffer.data(), end);
  // Go writes a negative exponent without a leading zero: 1e-07 becomes 1e-7.
  const std::size_t n = text.size();
  // Only a two-digit exponent with a leading zero fits this pattern; 1e-10 and 1e-100 are left
  // alone.
  if (n >= 4 && text[n - 4] == 'e' && text[n - 3] == '-' && text[n - 2] == '0') {
    text.erase(n - 2, 1);
  }
  return text;
}

// Inverting the state before and after is part of standard CRC-32. Empty input gives 0, and
// "123456789" gives CBF43926.
std::uint32_t crc32(std::string_view bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const char byte : bytes) {
    crc = kCrcTable[(crc ^ static_cast<unsigned char>(byte)) & 0xFF] ^ (crc >> 8);
  }
  return crc ^ 0xFFFFFFFFu;
}

// Empty text is not a word, so a caller that passes this test has at least one character.
bool is_word(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    const bool word =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!word) return false;
  }
  return true;
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower_char(a[i]) != lower_char(b[i])) return false;
  }
  return true;
}

std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower)
    c = lower_char(c);
  return lower;
}

std::string random_id(std::mt19937_64& random, std::size_t length) {
  constexpr std::string_view kAlphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
  // Both bounds are included, so the last index is the size minus one: 0 to 35 for 36 characters.
  std::uniform_int_distribution<std::size_t> pick(0, kAlphabet.size() - 1);
  std::string id;
  id.reserve(length);
  for (std::size_t i = 0; i < length; ++i)
    id += kAlphabet[pick(random)];
  return id;
}

std::string format_datetime(std::chrono::system_clock::time_point time) {
  const auto since_epoch = time.time_since_epoch();
  // Rounding down keeps the milliseconds from going negative before 1970: half a second before the
  // epoch becomes second -1 plus 500 ms.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(since_epoch);
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch - seconds);
  const std::time_t whole = static_cast<std::time_t>(seconds.count());
  std::tm utc{};
  // gmtime_r fills the caller's struct, whereas gmtime shares one buffer between threads.
  gmtime_r(&whole, &utc);
  std::array<char, 32> text{};
  // Years in tm count from 1900 and months from 0, hence the additions. A space separates date and
  // time, and fixed widths make the texts sort by time for four-digit years.
  std::snprintf(text.data(), text.size(), "%04d-%02d-%02d %02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                static_cast<int>(millis.count()));
  return text.data();
}

}  // namespace devstack::pb
