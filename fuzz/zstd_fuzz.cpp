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

// A block starts with three bytes, little-endian: last-block flag, type, size.
constexpr std::size_t kBlockHeaderSize = 3;
constexpr std::uint32_t kRleBlock = 1;
constexpr std::uint32_t kCompressedBlock = 2;
// Frames of the formats from before the standard one start with 0xFD2FB521 to 0xFD2FB527.
constexpr std::uint32_t kOldestLegacyMagic = 0xFD2FB521;

bool is_legacy_frame(std::span<const std::uint8_t> input) {
  if (input.size() < 4) return false;
  const std::uint32_t magic =
      input[0] | (input[1] << 8) | (input[2] << 16) | (std::uint32_t{input[3]} << 24);
  return magic >= kOldestLegacyMagic && magic < ZSTD_MAGICNUMBER;
}

// Where libzstd's two decoders part on the same input, ours follows the streaming one:
//   - the streaming decoder refuses a frame that asks for a window above 2^27 bytes, as the zstd
//     tool does unless told otherwise; the one-shot decoder needs no window and takes it;
//   - the streaming decoder refuses a block larger than the frame's block maximum (the window,
//     at most 128 KiB), as the format demands; libzstd 1.5.4's one-shot decoder does not check;
//   - the streaming decoder takes a compressed block of size 0 for an empty one; the one-shot
//     decoder refuses it, as a compressed block holds at least its literals header;
//   - frames of the formats from before the standard one go through compatibility decoders that
//     part on damaged frames: the one-shot decoder takes a truncated one for an empty frame, the
//     streaming one refuses it.
struct Leniency {
  bool streaming_may_refuse = false;
  bool one_shot_may_refuse = false;
};

Leniency leniency_of(std::span<const std::uint8_t> input) {
  Leniency leniency;
  while (!input.empty()) {
    if (is_legacy_frame(input)) {
      leniency.streaming_may_refuse = leniency.one_shot_may_refuse = true;
      break;
    }
    ZSTD_frameHeader header;
    if (ZSTD_getFrameHeader(&header, input.data(), input.size()) != 0) break;
    if (header.frameType == ZSTD_frame) {
      if (header.windowSize > (std::uint64_t{1} << ZSTD_WINDOWLOG_LIMIT_DEFAULT)) {
        leniency.streaming_may_refuse = true;
      }
      std::size_t at = header.headerSize;
      for (bool last = false; !last;) {
        if (input.size() - at < kBlockHeaderSize) return leniency;
        const std::uint32_t block = input[at] | (input[at + 1] << 8) | (input[at + 2] << 16);
        last = (block & 1) != 0;
        const std::uint32_t type = (block >> 1) & 3;
        const std::uint32_t size = block >> 3;
        if (size > header.blockSizeMax) leniency.streaming_may_refuse = true;
        if (type == kCompressedBlock && size == 0) leniency.one_shot_may_refuse = true;
        at += kBlockHeaderSize + (type == kRleBlock ? 1 : size);
        if (at > input.size()) return leniency;
      }
    }
    const std::size_t frame = ZSTD_findFrameCompressedSize(input.data(), input.size());
    if (ZSTD_isError(frame) != 0) break;
    input = input.subspan(frame);
  }
  return leniency;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::optional<std::vector<std::uint8_t>> streamed =
      sdk::zstd::decompress(fuzz::as_bytes(data, size), kMaxSize);

  std::vector<std::uint8_t> whole(kMaxSize);
  const std::size_t length = ZSTD_decompress(whole.data(), whole.size(), data, size);
  const bool whole_ok = size > 0 && ZSTD_isError(length) == 0;

  const Leniency leniency = leniency_of(fuzz::as_bytes(data, size));
  fuzz::check(streamed.has_value() == whole_ok || (!streamed && leniency.streaming_may_refuse) ||
                  (!whole_ok && leniency.one_shot_may_refuse),
              "the streaming decoder accepts what the one-shot decoder accepts within the bound");
  if (streamed) {
    fuzz::check(streamed->size() <= kMaxSize, "decompressed data stays within the bound");
  }
  if (streamed && whole_ok) {
    fuzz::check(std::ranges::equal(*streamed, std::span(whole).first(length)),
                "both decoders give the same bytes");
  }
  return 0;
}
