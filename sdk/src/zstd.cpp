#include "sdk/zstd.hpp"

#include <zstd.h>

#include <algorithm>
#include <memory>

namespace sdk::zstd {

std::optional<std::vector<std::uint8_t>> decompress(std::span<const std::uint8_t> input,
                                                    std::size_t max_size) {
  const std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> context(ZSTD_createDCtx(),
                                                                     &ZSTD_freeDCtx);
  if (!context) return std::nullopt;

  std::vector<std::uint8_t> output;
  ZSTD_inBuffer in{input.data(), input.size(), 0};
  const std::size_t step = ZSTD_DStreamOutSize();
  // Zero once a frame has been decoded and flushed completely; the input must end there.
  std::size_t frame_open = 1;
  // Where the frame being decoded starts, in the input and in the output.
  std::size_t frame_in = 0;
  std::size_t frame_out = 0;
  while (in.pos < in.size || frame_open != 0) {
    const std::size_t before = output.size();
    // One byte past the bound is enough to learn that the data does not fit.
    output.resize(std::min(before + step, max_size + 1));
    ZSTD_outBuffer out{output.data(), output.size(), before};
    const std::size_t consumed_before = in.pos;
    frame_open = ZSTD_decompressStream(context.get(), &out, &in);
    if (ZSTD_isError(frame_open) != 0) return std::nullopt;
    output.resize(out.pos);
    if (output.size() > max_size) return std::nullopt;
    // With room to write and nothing read or written, the input ended inside a frame.
    if (out.pos == before && in.pos == consumed_before) return std::nullopt;
    if (frame_open == 0) {
      // The streaming decoder does not hold a frame that ends in an empty block to the content
      // size its header declares; a frame that decodes to another size is damaged.
      const unsigned long long declared =
          ZSTD_getFrameContentSize(input.data() + frame_in, in.pos - frame_in);
      if (declared != ZSTD_CONTENTSIZE_UNKNOWN && declared != output.size() - frame_out) {
        return std::nullopt;
      }
      frame_in = in.pos;
      frame_out = output.size();
    }
  }
  return output;
}

}  // namespace sdk::zstd
