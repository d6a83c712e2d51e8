// The parser every chain node reply goes through, held against Boost.JSON's own parser: both
// accept the same texts and build the same values, except that a key repeated within one object
// is refused rather than silently resolved to its last value.

#include <boost/json/parse.hpp>
#include <boost/json/parse_options.hpp>
#include <boost/json/value.hpp>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.hpp"
#include "sdk/wire/parse.hpp"
#include "wire_fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  const sdk::wire::Result<boost::json::value> ours = sdk::wire::parse(text);

  boost::json::parse_options options;
  options.max_depth = 128;
  boost::json::error_code ec;
  const boost::json::value theirs = boost::json::parse(text, ec, {}, options);

  if (ours) {
    fuzz::check(!ec, "a text the reply parser accepts is valid JSON");
    fuzz::check(fuzz::same_json(*ours, theirs),
                "the reply parser builds the value Boost.JSON builds");
    return 0;
  }
  const std::string_view message = ours.error().message;
  if (message.starts_with("duplicate field `")) return 0;
  fuzz::check(ec.failed(), "the reply parser refuses valid JSON only for a repeated key");
  fuzz::check(message == ec.message(), "the reply parser fails with Boost.JSON's message");
  return 0;
}
