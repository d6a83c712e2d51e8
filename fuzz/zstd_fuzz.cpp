// The bounded zstd decoder behind "base64+zstd" account data, held against libzstd's one-shot
// decoder with the same bound.

#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_getFrameHeader
#include <zstd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "fuzz_check.hpp"
#include "sdk/zstd.hpp"

namespace {

// Small, so that inputs which expand past the bound are common.
constexpr std::size_t kMaxSize = 4096;

// libzstd's streaming decoder refuses a frame that asks for a window above 2^27 bytes, as the
// zstd tool does unless told otherwise; the one-shot decoder needs no window and takes it.
bool asks_for_huge_window(std::span<const std::uint8_t> input) {
  while (!input.empty()) {
    ZSTD_frameHeader header;
    if (ZSTD_getFrameHeader(&header, input.data(), input.size()) != 0) return false;
    if (header.frameType == ZSTD_frame &&
        header.windowSize > (std::uint64_t{1} << ZSTD_WINDOWLOG_LIMIT_DEFAULT)) {
      return true;
    }
    const std::size_t frame = ZSTD_findFrameCompressedSize(input.data(), input.size());
    if (ZSTD_isError(frame) != 0) return false;
    input = input.subspan(frame);
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::optional<std::vector<std::uint8_t>> streamed =
      sdk::zstd::decompress(fuzz::as_bytes(data, size), kMaxSize);

  std::vector<std::uint8_t> whole(kMaxSize);
  const std::size_t length = ZSTD_decompress(whole.data(), whole.size(), data, size);
  const bool whole_ok = size > 0 && ZSTD_isError(length) == 0;

  if (streamed || !asks_for_huge_window(fuzz::as_bytes(data, size))) {
    fuzz::check(streamed.has_value() == whole_ok,
                "the streaming decoder accepts what the one-shot decoder accepts within the bound");
  }
  if (streamed) {
    fuzz::check(streamed->size() <= kMaxSize, "decompressed data stays within the bound");
    fuzz::check(std::ranges::equal(*streamed, std::span(whole).first(length)),
                "both decoders give the same bytes");
  }
  return 0;
}
