#include "http/url.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <string_view>

namespace http {
namespace {

struct Case {
  std::string_view input;
  std::string_view expected;
};

TEST(RedactUrlTest, MasksPasswordQueryValuesAndFragment) {
  for (const auto& [input, expected] : {
           Case{"https://rpc.example.com/?api-key=0123abcd",
                "https://rpc.example.com/?api-key=***"},
           Case{"https://user:pa55@db.example:8443/api/x?a=1&b=&c#top",
                "https://user:***@db.example:8443/***?a=***&b=&c#***"},
           Case{"http://user@host/path", "http://user@host/***"},
           Case{"http://127.0.0.1:8701", "http://127.0.0.1:8701"},
           Case{"http://[::1]:8080/p?k=v", "http://[::1]:8080/***?k=***"},
           Case{"http://u:p@h@evil.example/x", "http://u:***@evil.example/***"},
           Case{"http://u:@h/", "http://u:***@h/"},
           Case{"HTTPS://Host/Path?Q=1", "HTTPS://Host/***?Q=***"},
           Case{"https://h/p#", "https://h/***"},
           Case{"https://h/p?", "https://h/***?"},
           Case{"https://h?x=a=b&&y=2", "https://h?x=***&&y=***"},
           Case{"", ""},
           Case{"not a url ?token=abc#f", "not a url ?token=***#***"},
           Case{"://@:?=#", "://@:?="},
           Case{"1ab://u:p@h", "1ab://u:p@h"},
           Case{"?", "?"},
           Case{"#", ""},
           // A key in the path: only "/" or no path at all shows as it is.
           Case{"https://rpc.example.com/v2/0123abcd", "https://rpc.example.com/***"},
           Case{"https://u:k@rpc.example.com:8899/0123abcd/?x=1",
                "https://u:***@rpc.example.com:8899/***?x=***"},
           Case{"https://rpc.example.com/", "https://rpc.example.com/"},
           Case{"https://rpc.example.com/?k=v", "https://rpc.example.com/?k=***"},
           Case{"https://rpc.example.com//", "https://rpc.example.com/***"},
           Case{"https://rpc.example.com/%2Fkey", "https://rpc.example.com/***"},
           Case{"http://127.0.0.1:8701/sweep-deposit", "http://127.0.0.1:8701/***"},
           Case{"https://rpc.example.com#/v2/key", "https://rpc.example.com#***"},
           Case{"not a url /v2/key", "not a url /v2/key"},
       }) {
    EXPECT_EQ(redact_url(input), expected) << input;
  }
}

TEST(RedactUrlsInTest, RedactsEveryUrlQuotedInAText) {
  for (const auto& [input, expected] : {
           Case{"Could not resolve host: rpc.example.com",
                "Could not resolve host: rpc.example.com"},
           Case{"URL 'https://h/x?key=s3cret' rejected", "URL 'https://h/***?key=***' rejected"},
           Case{"URL https://h:443/v2/s3cret rejected", "URL https://h:443/*** rejected"},
           Case{"from http://a:b@h1/?k=1 to \"https://h2/#frag\"",
                "from http://a:***@h1/?k=*** to \"https://h2/#***\""},
           Case{"trailing https://h?k=v", "trailing https://h?k=***"},
           Case{"no scheme ://h?k=v here", "no scheme ://h?k=v here"},
       }) {
    EXPECT_EQ(redact_urls_in(input), expected) << input;
  }
}

TEST(IsPlainHttpOffLoopbackTest, IsTrueForPlainHttpToAnotherHostOnly) {
  const struct {
    std::string_view url;
    bool off_loopback;
  } cases[] = {
      {"http://pocketbase.internal:8090", true},
      {"http://10.0.0.5:8090/pb/", true},
      {"HTTP://db.example", true},
      {"http://u:p@db.example", true},
      {"http://[fd00::5]:8090", true},
      {"http://127.1", true},  // not a dotted quad: taken for a name
      {"http://128.0.0.1", true},
      {"http://127.0.0.1.example", true},
      {"http://localhost.example", true},
      {"http://127.0.0.1:8090", false},
      {"http://127.255.3.4/", false},
      {"http://localhost:8090", false},
      {"http://LocalHost", false},
      {"http://pb.localhost:8090", false},
      {"http://[::1]:8090", false},
      {"http://u:p@localhost", false},
      {"https://db.example", false},
      {"ftp://db.example", false},
      {"db.example:8090", false},
      {"http://", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_plain_http_off_loopback(c.url), c.off_loopback) << c.url;
  }
}

TEST(TrimTrailingSlashesTest, RemovesEverySlashAtTheEndOnly) {
  for (const auto& [input, expected] : {
           Case{"", ""},
           Case{"/", ""},
           Case{"http://h:8090", "http://h:8090"},
           Case{"http://h:8090/api///", "http://h:8090/api"},
           Case{"http://h//api/", "http://h//api"},
       }) {
    EXPECT_EQ(trim_trailing_slashes(input), expected) << input;
  }
}

TEST(FormEncodeTest, EncodesAsAnHtmlForm) {
  for (const auto& [input, expected] : {
           Case{"", ""},
           Case{"abc XYZ 019", "abc+XYZ+019"},
           Case{"-._*", "-._*"},
           Case{"~!'()", "%7E%21%27%28%29"},
           Case{"a&b=c+d", "a%26b%3Dc%2Bd"},
           Case{"/?#%", "%2F%3F%23%25"},
           Case{"pda='Ab1'", "pda%3D%27Ab1%27"},
           Case{"caf\xC3\xA9", "caf%C3%A9"},
           Case{std::string_view("\0\n", 2), "%00%0A"},
       }) {
    EXPECT_EQ(form_encode(input), expected) << input;
  }
}

TEST(EncodePathSegmentTest, KeepsOnlyUnreservedCharacters) {
  for (const auto& [input, expected] : {
           Case{"", ""},
           Case{"deposit_requests-v2.~", "deposit_requests-v2.~"},
           Case{"a b/c", "a%20b%2Fc"},
           Case{"*+?#&=", "%2A%2B%3F%23%26%3D"},
           Case{"..", ".."},
           Case{"\xC3\xA9\xFF", "%C3%A9%FF"},
       }) {
    EXPECT_EQ(encode_path_segment(input), expected) << input;
  }
}

// Every single byte, against the rule written out by hand: kept as it is, "+" for a space in a
// form, or "%" and two upper-case hex digits.
TEST(EncodeTest, EncodesEveryByteByItsRule) {
  const auto percent = [](unsigned char byte) {
    constexpr std::string_view kHex = "0123456789ABCDEF";
    return std::string{'%', kHex[byte >> 4], kHex[byte & 0x0F]};
  };
  for (int value = 0; value < 256; ++value) {
    const auto byte = static_cast<unsigned char>(value);
    const std::string text(1, static_cast<char>(byte));
    const bool alnum = std::isalnum(byte) != 0 && byte < 0x80;
    const bool form_kept = alnum || std::string_view("-._*").contains(text[0]);
    const bool path_kept = alnum || std::string_view("-._~").contains(text[0]);
    EXPECT_EQ(form_encode(text), byte == ' ' ? "+" : form_kept ? text : percent(byte)) << value;
    EXPECT_EQ(encode_path_segment(text), path_kept ? text : percent(byte)) << value;
  }
}

}  // namespace
}  // namespace http
