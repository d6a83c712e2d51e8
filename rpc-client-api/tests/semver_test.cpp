/*
 * Checks the semver parser with two tables, one of texts it must split into parts and one of texts
 * it must refuse. Refusals are compared by their full message, which also pins down the part of
 * the version where parsing stopped.
 */
#include "rpc_client_api/semver.hpp"

#include <gtest/gtest.h>

namespace rpc_client_api {
namespace {

TEST(SemVerTest, ReadsEveryPartOfAVersion) {
  struct Case {
    const char* text;
    SemVer expected;
  };
  // Edge cases include a lone 0 as a pre-release segment, segments made only of hyphens, leading
  // zeros in build metadata, and the largest 64-bit number.
  const Case cases[] = {
      {"2.1.6", {2, 1, 6, "", ""}},
      {"0.0.0", {0, 0, 0, "", ""}},
      {"1.0.0-alpha.1", {1, 0, 0, "alpha.1", ""}},
      {"1.0.0-0.3.7", {1, 0, 0, "0.3.7", ""}},
      {"1.0.0-x-y-z.--", {1, 0, 0, "x-y-z.--", ""}},
      {"1.0.0+20130313144700", {1, 0, 0, "", "20130313144700"}},
      {"1.0.0-beta+exp.sha.5114f85", {1, 0, 0, "beta", "exp.sha.5114f85"}},
      {"1.0.0+001", {1, 0, 0, "", "001"}},
      {"18446744073709551615.0.1", {18446744073709551615ull, 0, 1, "", ""}},
  };
  for (const Case& c : cases) {
    auto version = parse_semver(c.text);
    // The message after << is evaluated only on failure, so error() is not called on a successful
    // result.
    ASSERT_TRUE(version.has_value()) << c.text << ": " << version.error();
    EXPECT_EQ(*version, c.expected) << c.text;
  }
}

TEST(SemVerTest, RefusesTextThatIsNotExactlyAVersion) {
  struct Case {
    const char* text;
    const char* error;
  };
  // Near misses differ in the part they name: "2.1" ends where the dot after the minor number
  // should be, while "2.1." gets as far as the patch number. Surrounding spaces are not trimmed,
  // and the number one above the 64-bit maximum is refused instead of wrapping to 0.
  const Case cases[] = {
      {"", "empty string, expected a semver version"},
      {"latest", "unexpected character 'l' while parsing major version number"},
      {"2.1", "unexpected end of input while parsing minor version number"},
      {"2.1.", "unexpected end of input while parsing patch version number"},
      {"v2.1.6", "unexpected character 'v' while parsing major version number"},
      {" 2.1.6", "unexpected character ' ' while parsing major version number"},
      {"2.1.6 ", "unexpected character ' ' while parsing patch version number"},
      {"2.1.6.7", "unexpected character '.' while parsing patch version number"},
      {"01.1.6", "invalid leading zero in major version number"},
      {"1.02.6", "invalid leading zero in minor version number"},
      {"18446744073709551616.0.0",
       "value of major version number exceeds the largest 64-bit number"},
      {"1.0.0-", "empty identifier segment in pre-release identifier"},
      {"1.0.0-a..b", "empty identifier segment in pre-release identifier"},
      {"1.0.0-01", "invalid leading zero in pre-release identifier"},
      {"1.0.0-a_b", "unexpected character '_' while parsing pre-release identifier"},
      {"1.0.0+", "empty identifier segment in build metadata"},
      {"1.0.0+a+b", "unexpected character '+' while parsing build metadata"},
  };
  for (const Case& c : cases) {
    auto version = parse_semver(c.text);
    // Quotes around the text make the empty and space-padded cases visible in a failure report.
    ASSERT_FALSE(version.has_value()) << '"' << c.text << '"';
    EXPECT_EQ(version.error(), c.error) << '"' << c.text << '"';
  }
}

}  // namespace
}  // namespace rpc_client_api
