// The strict base64 codec: every text has at most one decoding, and every byte string exactly
// one text.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_check.hpp"
#include "sdk/base64.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  const std::optional<std::vector<std::uint8_t>> bytes = sdk::base64::decode(text);
  if (bytes) {
    fuzz::check(text.size() % 4 == 0, "only texts of whole quads decode");
    fuzz::check(bytes->size() == text.size() / 4 * 3 - (text.ends_with("==")  ? 2
                                                        : text.ends_with("=") ? 1
                                                                              : 0),
                "decoded length follows from the text length and its padding");
    fuzz::check(sdk::base64::encode(*bytes) == text, "a text that decodes is canonical");
  }

  const std::string encoded = sdk::base64::encode(fuzz::as_bytes(data, size));
  fuzz::check(encoded.size() == (size + 2) / 3 * 4, "encoded length is whole quads");
  const std::optional<std::vector<std::uint8_t>> back = sdk::base64::decode(encoded);
  fuzz::check(back && std::ranges::equal(*back, fuzz::as_bytes(data, size)),
              "encoded bytes decode to themselves");
  return 0;
}
