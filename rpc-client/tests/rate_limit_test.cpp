/*
 * Pins how rate_limit_pause turns an optional retry-after text into a pause, and how format_pause
 * writes a pause for people to read. Text that is not a whole number from 0 to 119 gives the same
 * 500 ms as an absent value.
 */
#include "rpc_client/rate_limit.hpp"

#include <gtest/gtest.h>

namespace rpc_client {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(RateLimitPauseTest, HonoursOnlyWholeSecondsUpTo119) {
  struct Case {
    std::optional<std::string_view> retry_after;
    milliseconds expected;
  };
  // One leading plus and leading zeros are accepted, blanks are not trimmed. The two longest
  // numbers are 2^64 - 1 and 2^64: the second would wrap to 0 in 64 bits, and both must fall back
  // instead.
  const Case cases[] = {
      {std::nullopt, milliseconds(500)},
      {"0", seconds(0)},
      {"1", seconds(1)},
      {"119", seconds(119)},
      {"+7", seconds(7)},
      {"007", seconds(7)},
      {"120", milliseconds(500)},
      {"-1", milliseconds(500)},
      {" 5", milliseconds(500)},
      {"5 ", milliseconds(500)},
      {"\t5", milliseconds(500)},
      {"5s", milliseconds(500)},
      {"5.0", milliseconds(500)},
      {"", milliseconds(500)},
      {"+", milliseconds(500)},
      {"++7", milliseconds(500)},
      {"Wed, 21 Oct 2015 07:28:00 GMT", milliseconds(500)},
      {"18446744073709551615", milliseconds(500)},
      {"18446744073709551616", milliseconds(500)},
      {"\xd9\xa5", milliseconds(500)},  // an Arabic-Indic digit five
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rate_limit_pause(c.retry_after), c.expected)
        << (c.retry_after ? std::string(*c.retry_after) : "(absent)");
  }
}

// Parts that are zero are left out, so 3000 ms prints as "3s", but a zero pause still prints "0s".
// 1250 ms splits into 1 s and 250 ms.
TEST(FormatPauseTest, IsCompact) {
  EXPECT_EQ(format_pause(milliseconds(500)), "500ms");
  EXPECT_EQ(format_pause(seconds(3)), "3s");
  EXPECT_EQ(format_pause(seconds(119)), "119s");
  EXPECT_EQ(format_pause(milliseconds(0)), "0s");
  EXPECT_EQ(format_pause(milliseconds(1250)), "1s 250ms");
}

}  // namespace
}  // namespace rpc_client
