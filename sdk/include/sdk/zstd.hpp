#pragma once

// zstd decompression with a bound on the output, for account data sent as "base64+zstd".

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace sdk::zstd {

// Decompresses every frame in `input` through libzstd's streaming decoder. None when the input
// is empty, malformed or ends inside a frame, and when the output would exceed `max_size`
// bytes: the decoder stops there, so a small input that expands without end costs at most
// `max_size` bytes of memory. Partial output is never returned.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> decompress(
    std::span<const std::uint8_t> input, std::size_t max_size);

}  // namespace sdk::zstd
