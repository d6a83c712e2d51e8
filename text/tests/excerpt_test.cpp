#include "text/excerpt.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace text {
namespace {

TEST(Excerpt, KeepsShortTextAndCutsLongTextAtAWholeCharacterNotingItsLength) {
  const std::string e_acute = "\xC3\xA9";        // 2 bytes
  const std::string euro = "\xE2\x82\xAC";       // 3 bytes
  const std::string emoji = "\xF0\x9F\x98\x80";  // 4 bytes
  const std::string filler(2046, 'a');
  const struct {
    std::string text;
    std::string expected;
  } cases[] = {
      {"", ""},
      {"short body", "short body"},
      {std::string(2048, 'x'), std::string(2048, 'x')},
      {std::string(2049, 'x'), std::string(2048, 'x') + "\xE2\x80\xA6 (2049 bytes in all)"},
      {std::string(100000, 'x'), std::string(2048, 'x') + "\xE2\x80\xA6 (100000 bytes in all)"},
      // A sequence that would be cut in two is left out whole.
      {filler + "b" + e_acute + "z", filler + "b\xE2\x80\xA6 (2050 bytes in all)"},
      {filler + euro + "z", filler + "\xE2\x80\xA6 (2050 bytes in all)"},
      {filler + "b" + emoji, filler + "b\xE2\x80\xA6 (2051 bytes in all)"},
      {filler + e_acute + "z", filler + e_acute + "\xE2\x80\xA6 (2049 bytes in all)"},
      // Stray continuation bytes are not UTF-8: the cut stays at its byte.
      {std::string(2049, '\x80'), std::string(2048, '\x80') + "\xE2\x80\xA6 (2049 bytes in all)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(excerpt(c.text), c.expected) << c.text.size() << " bytes";
  }
}

}  // namespace
}  // namespace text
