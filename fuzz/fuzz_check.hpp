#pragma once

// What every fuzz target shares: the input as text, and checks that stop the run.
//
// A failed check aborts, which libFuzzer reports as a crash and saves the input that caused it;
// the message says which property the code broke.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string_view>

namespace fuzz {

[[nodiscard]] inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

[[nodiscard]] inline std::span<const std::uint8_t> as_bytes(const std::uint8_t* data,
                                                            std::size_t size) {
  return {data, size};
}

inline void check(bool holds, const char* property) {
  if (holds) return;
  std::fprintf(stderr, "fuzz check failed: %s\n", property);
  std::fflush(stderr);
  std::abort();
}

}  // namespace fuzz
