// libFuzzer target: the vendored zstd decoder on any frame, decoded through
// fixed buffers with a cap on the output, as the ZIP and patch readers use it.
#include <zstd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ZSTD_DStream* stream = ZSTD_createDStream();
  if (stream == nullptr) std::abort();
  ZSTD_DCtx_setParameter(stream, ZSTD_d_windowLogMax, 23);
  std::vector<std::uint8_t> out(64 * 1024);
  ZSTD_inBuffer in{data, size, 0};
  std::size_t total = 0;
  while (total < (8u << 20)) {
    ZSTD_outBuffer dst{out.data(), out.size(), 0};
    const std::size_t hint = ZSTD_decompressStream(stream, &dst, &in);
    total += dst.pos;
    if (ZSTD_isError(hint) || hint == 0) break;
    if (dst.pos == 0 && in.pos == in.size) break;
  }
  ZSTD_freeDStream(stream);
  return 0;
}
