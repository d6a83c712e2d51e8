/*
 * Builds the messages for values that do not fit the type being read. Small factories put the
 * wording into an Error, and describe supplies the part that names the offending JSON value. It
 * relies on two helpers, one laying out floating point numbers and one quoting strings with
 * escapes.
 */
#include "sdk/wire/error.hpp"

#include <fmt/format.h>

#include <array>
#include <boost/json/value.hpp>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <ostream>
#include <system_error>

#include "text/utf8.hpp"

namespace sdk::wire {
namespace {

// A double in its shortest round-trip digits, laid out as the chain client has always printed
// it: plain notation with at least one fractional digit between 1e-5 and 1e16 ("1.0", "0.0001",
// "1234.5"), exponent notation outside ("1e16", "1.5e-7").
std::string format_float(double value) {
  // NaN and infinity must leave before the digits are taken apart, because to_chars gives no
  // exponent for them.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  std::string out = std::signbit(value) ? "-" : "";
  // Zero keeps its sign, so negative zero prints as "-0.0".
  if (value == 0) return out + "0.0";

  // "d.ddde±x": take the digits and the decimal exponent apart.
  std::array<char, 32> buffer{};
  // The longest result has 17 digits, a point and an exponent such as "e-308", 23 characters in
  // total, so the buffer cannot run out and ec needs no test.
  const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(),
                                       std::fabs(value), std::chars_format::scientific);
  const std::string_view text(buffer.data(), end);
  const std::size_t e = text.find('e');
  std::string digits;
  for (const char c : text.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  const std::string_view exponent_text = text.substr(e + 1);
  // from_chars accepts a minus sign but not a plus sign, so the plus in "e+03" has to be skipped.
  const char* first = exponent_text.data() + (exponent_text.front() == '+' ? 1 : 0);
  std::from_chars(first, exponent_text.data() + exponent_text.size(), exponent);

  const auto length = static_cast<int>(digits.size());
  // For 1234.5 the text is "1.2345e+03": digits "12345", exponent 3, length 5, so k is -1 and kk
  // is 4.
  const int k = exponent - (length - 1);  // value = digits * 10^k
  const int kk = length + k;              // 10^(kk-1) <= value < 10^kk
  if (k >= 0 && kk <= 16) {
    // A whole number: 1200 has digits "12" and k 2, giving "12", "00" and ".0". 1e16 has kk 17 and
    // falls through to exponent notation.
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    // The point falls inside the digits, after the first kk of them: "12345" with kk 4 becomes
    // "1234.5".
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    // 0.0001 has digit "1" and kk -3, so three zeros follow the point. The smallest kk accepted is
    // -4, which is 0.00001.
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    // 1.5e-7 has digits "15" and kk -6, so the exponent printed is kk - 1, or -7. A single digit
    // gets no point, as in "1e16".
    out += digits.front();
    if (length > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += fmt::format("e{}", kk - 1);
  }
  return out;
}

// The text in double quotes with the conventional escapes: \" \\ \n \r \t \0 by name, other
// control characters as \u{hex}.
std::string quoted(std::string_view chars) {
  std::string out = "\"";
  while (!chars.empty()) {
    // Only a well-formed string reaches here (the reply parser refuses ill-formed UTF-8); a byte
    // that starts no scalar value would still show as \x and its hex digits.
    const std::size_t length = text::utf8_scalar_length(chars);
    if (length == 0) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(chars.front()));
      // Moving on by one byte keeps the loop going and lets the following bytes be tried afresh.
      chars.remove_prefix(1);
      continue;
    }
    const char32_t cp = text::utf8_scalar_value(chars);
    switch (cp) {
      case U'"':
        out += "\\\"";
        break;
      case U'\\':
        out += "\\\\";
        break;
      case U'\n':
        out += "\\n";
        break;
      case U'\r':
        out += "\\r";
        break;
      case U'\t':
        out += "\\t";
        break;
      case 0:
        out += "\\0";
        break;
      default:
        if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
          out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(cp));
        } else {
          out += chars.substr(0, length);
        }
    }
    chars.remove_prefix(length);
  }
  out += '"';
  return out;
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const Error& error) {
  return out << error.message;
}

// Scalars are shown with their value, but arrays and objects by type alone, which keeps the
// message short however large the value is.
std::string describe(const boost::json::value& json) {
  switch (json.kind()) {
    case boost::json::kind::null:
      return "null";
    case boost::json::kind::bool_:
      return json.get_bool() ? "boolean `true`" : "boolean `false`";
    case boost::json::kind::int64:
      return fmt::format("integer `{}`", json.get_int64());
    case boost::json::kind::uint64:
      return fmt::format("integer `{}`", json.get_uint64());
    case boost::json::kind::double_:
      return fmt::format("floating point `{}`", format_float(json.get_double()));
    case boost::json::kind::string: {
      const boost::json::string& text = json.get_string();
      return "string " + quoted(std::string_view(text.data(), text.size()));
    }
    case boost::json::kind::array:
      return "sequence";
    case boost::json::kind::object:
      return "map";
  }
  // Reached only if kind() gives a value outside the cases above.
  return "null";
}

// Takes a description that is already worded, for use where there is no JSON value to describe.
Error invalid_type_named(std::string_view what, std::string_view expected) {
  return Error{fmt::format("invalid type: {}, expected {}", what, expected)};
}

Error invalid_type(const boost::json::value& json, std::string_view expected) {
  return invalid_type_named(describe(json), expected);
}

Error invalid_value(std::string_view what, std::string_view expected) {
  return Error{fmt::format("invalid value: {}, expected {}", what, expected)};
}

Error invalid_length(std::size_t length, std::string_view expected) {
  return Error{fmt::format("invalid length {}, expected {}", length, expected)};
}

Error missing_field(std::string_view key) {
  return Error{fmt::format("missing field `{}`", key)};
}

Error duplicate_field(std::string_view key) {
  return Error{fmt::format("duplicate field `{}`", key)};
}

Error unknown_variant(std::string_view name, std::span<const std::string_view> names) {
  std::string message = fmt::format("unknown variant `{}`, ", name);
  // The wording follows the number of names: none, one, two joined by "or", or a list such as
  // "expected one of `a`, `b`, `c`".
  switch (names.size()) {
    case 0:
      message += "there are no variants";
      break;
    case 1:
      message += fmt::format("expected `{}`", names[0]);
      break;
    case 2:
      message += fmt::format("expected `{}` or `{}`", names[0], names[1]);
      break;
    default:
      message += "expected one of ";
      for (std::size_t i = 0; i < names.size(); ++i) {
        message += fmt::format("{}`{}`", i == 0 ? "" : ", ", names[i]);
      }
  }
  return Error{std::move(message)};
}

Error no_matching_variant(std::string_view enum_name) {
  return Error{fmt::format("data did not match any variant of untagged enum {}", enum_name)};
}

}  // namespace sdk::wire
