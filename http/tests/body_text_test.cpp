#include "http/body_text.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace http {
namespace {

Response response_with(std::optional<std::string> content_type, std::string body) {
  Response response{.status = 200, .body = std::move(body)};
  if (content_type) response.headers.push_back({"content-type", *content_type});
  return response;
}

TEST(BodyTextTest, DecodesByTheNamedCharset) {
  struct Case {
    std::optional<std::string> content_type;
    std::string body;
    std::string expected;
  };
  for (const auto& [content_type, body, expected] : {
           Case{std::nullopt, "caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
           Case{"application/json", "{\"a\":\"\xE2\x82\xAC\"}", "{\"a\":\"\xE2\x82\xAC\"}"},
           Case{"text/plain; charset=utf-8", "ok\xFF", "ok\xEF\xBF\xBD"},
           Case{"text/plain; charset=ISO-8859-1", "caf\xE9", "caf\xC3\xA9"},
           Case{"text/plain;CHARSET=\"latin1\"", "caf\xE9", "caf\xC3\xA9"},
           Case{"text/plain; charset=iso-8859-1", "\x80", "\xC2\x80"},
           Case{"text/plain; charset=us-ascii", "a\xE9", "a\xC3\xA9"},
           Case{"text/html; charset=windows-1252", "\x80 \x93x\x94",
                "\xE2\x82\xAC \xE2\x80\x9Cx\xE2\x80\x9D"},
           Case{"text/html; charset=Windows-1252", "\x81\xFF", "\xC2\x81\xC3\xBF"},
           Case{"text/plain; format=flowed; charset=\"utf-8\"", "\xC3\xA9", "\xC3\xA9"},
           Case{"text/plain; charset=\"iso-8859-1\"; format=flowed", "\xE9", "\xC3\xA9"},
           Case{"text/plain; charset=x-unknown", "ok\xE9", "ok\xEF\xBF\xBD"},
           Case{"text/plain; charset", "\xE9", "\xEF\xBF\xBD"},
           Case{"text/plain", "", ""},
       }) {
    EXPECT_EQ(body_text(response_with(content_type, body)), expected)
        << content_type.value_or("(none)");
  }
}

TEST(BodyTextTest, ReplacesEachMaximalSubpartOfMalformedUtf8Once) {
  constexpr std::string_view kFffd = "\xEF\xBF\xBD";
  auto replaced = [&](std::initializer_list<std::string_view> parts) {
    std::string out;
    for (std::string_view part : parts)
      out += part.empty() ? kFffd : part;
    return out;
  };
  struct Case {
    std::string body;
    std::string expected;
  };
  for (const auto& [body, expected] : {
           // The example of the Unicode standard, section 3.9 (U+FFFD substitution).
           Case{"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
                replaced({"a", "", "", "", "b", "", "c", "", "", "d"})},
           Case{"\xF0\x9F\x98"
                "A",
                replaced({"", "A"})},                             // truncated four-byte sequence
           Case{"\xE0\x80\x80", replaced({"", "", ""})},          // overlong
           Case{"\xED\xA0\x80", replaced({"", "", ""})},          // surrogate
           Case{"\xF4\x90\x80\x80", replaced({"", "", "", ""})},  // above U+10FFFF
           Case{"\xC0\xAF", replaced({"", ""})},
           Case{"\xE2\x82", replaced({""})},              // cut at the end
           Case{"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},  // U+10FFFF itself
       }) {
    EXPECT_EQ(body_text(response_with("text/plain; charset=utf-8", body)), expected);
  }
}

TEST(BodyTextTest, IsEmptyWhenTheBodyWasCutOff) {
  Response response = response_with(std::nullopt, "partial");
  response.body_error =
      Error{.message = "transfer closed with 6 bytes remaining to read", .curl_code = 18};
  EXPECT_EQ(body_text(response), "");
}

}  // namespace
}  // namespace http
