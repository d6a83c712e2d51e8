// Enumeration values as the chain node names them: the account data encodings, read by wire
// name from a string or a single-key object.

#include <boost/json/value_from.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "fuzz_check.hpp"
#include "sdk/ui_account.hpp"
#include "wire_fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::optional<boost::json::value> json = fuzz::parse_reply(fuzz::as_text(data, size));
  if (!json) return 0;
  const sdk::wire::Result<sdk::UiAccountEncoding> encoding =
      fuzz::read_record<sdk::UiAccountEncoding>(*json);
  if (!encoding) {
    const std::string_view message = encoding.error().message;
    fuzz::check(message.starts_with("unknown variant `") || message.starts_with("invalid type: ") ||
                    message.starts_with("invalid value: "),
                "an encoding that does not read fails with a variant or type error");
    return 0;
  }
  const sdk::wire::Result<sdk::wire::Variant> variant = sdk::wire::read_variant(*json);
  fuzz::check(variant.has_value() && variant->name == sdk::wire::wire_name(*encoding),
              "an encoding reads only from its own wire name");
  // Written as its wire name, it reads back as itself.
  const boost::json::value written = boost::json::value_from(*encoding);
  fuzz::check(written.is_string() && sdk::wire::read<sdk::UiAccountEncoding>(written) == *encoding,
              "a written encoding reads back as itself");
  return 0;
}
