#include "http/status.hpp"

#include <gtest/gtest.h>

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

TEST(ReasonPhraseTest, IsAbsentForCodesWithoutAStandardPhrase) {
  EXPECT_EQ(reason_phrase(404), "Not Found");
  EXPECT_EQ(reason_phrase(299), std::nullopt);
  EXPECT_EQ(reason_phrase(99), std::nullopt);
}

}  // namespace
}  // namespace http
