// The API version a chain node reports in the context of its answers.

#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_check.hpp"
#include "rpc_client_api/semver.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  const auto version = rpc_client_api::parse_semver(text);
  if (!version) {
    fuzz::check(!version.error().empty(), "a version that does not parse has an error message");
    return 0;
  }
  // Numbers have no leading zeros and nothing may surround the version, so a version that
  // parses has exactly one text.
  std::string printed = fmt::format("{}.{}.{}", version->major, version->minor, version->patch);
  if (!version->pre_release.empty()) printed += "-" + version->pre_release;
  if (!version->build.empty()) printed += "+" + version->build;
  fuzz::check(printed == text, "a parsed version prints as the text it was read from");
  return 0;
}
