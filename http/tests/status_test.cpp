#include "http/status.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string_view>

namespace http {
namespace {

TEST(StatusTextTest, NamesRegisteredCodesAndMarksOthersUnknown) {
  struct Case {
    int status;
    std::string_view text;
  };
  for (const auto& [status, text] : {
           Case{100, "100 Continue"},
           Case{200, "200 OK"},
           Case{201, "201 Created"},
           Case{204, "204 No Content"},
           Case{226, "226 IM Used"},
           Case{308, "308 Permanent Redirect"},
           Case{400, "400 Bad Request"},
           Case{401, "401 Unauthorized"},
           Case{403, "403 Forbidden"},
           Case{404, "404 Not Found"},
           Case{413, "413 Content Too Large"},
           Case{418, "418 I'm a teapot"},
           Case{422, "422 Unprocessable Content"},
           Case{429, "429 Too Many Requests"},
           Case{451, "451 Unavailable For Legal Reasons"},
           Case{500, "500 Internal Server Error"},
           Case{503, "503 Service Unavailable"},
           Case{511, "511 Network Authentication Required"},
           Case{306, "306 <unknown status code>"},
           Case{599, "599 <unknown status code>"},
           Case{0, "0 <unknown status code>"},
           Case{-1, "-1 <unknown status code>"},
           Case{1000, "1000 <unknown status code>"},
       }) {
    EXPECT_EQ(status_text(status), text);
  }
}

// Every code from 100 to 599 that has a phrase, with its text; every other code in that range
// has none.
TEST(ReasonPhraseTest, NamesExactlyTheRegisteredCodesFrom100To599) {
  const std::map<int, std::string_view> phrases = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {102, "Processing"},
      {103, "Early Hints"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non-Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {207, "Multi-Status"},
      {208, "Already Reported"},
      {226, "IM Used"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Content Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {418, "I'm a teapot"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Content"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {425, "Too Early"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
  };
  for (int status = 100; status <= 599; ++status) {
    const auto listed = phrases.find(status);
    if (listed == phrases.end()) {
      EXPECT_EQ(reason_phrase(status), std::nullopt) << status;
    } else {
      EXPECT_EQ(reason_phrase(status), listed->second) << status;
    }
  }
}

TEST(ReasonPhraseTest, IsAbsentForCodesWithoutAStandardPhrase) {
  EXPECT_EQ(reason_phrase(404), "Not Found");
  EXPECT_EQ(reason_phrase(299), std::nullopt);
  EXPECT_EQ(reason_phrase(99), std::nullopt);
}

}  // namespace
}  // namespace http
