#pragma once

// A Semantic Versioning 2.0.0 version, as chain nodes report their API version.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace rpc_client_api {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  // Dot-separated identifiers after "-" and after "+", without that sign; empty when absent.
  std::string pre_release;
  std::string build;

  friend bool operator==(const SemVer&, const SemVer&) = default;
};

// Reads the whole text as major.minor.patch[-pre-release][+build]: numbers without leading zeros,
// identifiers of [0-9A-Za-z-] that are never empty, numeric pre-release identifiers without
// leading zeros. Nothing may surround the version. The error says what was wrong and where.
[[nodiscard]] std::expected<SemVer, std::string> parse_semver(std::string_view text);

}  // namespace rpc_client_api
