#include "app/release_patch_writer.h"

#include <memory>

#include "platform/filesystem.h"
#include "platform/sha256.h"
#include "transfer/file_digest.h"

#if KELMORA_WITH_ZSTD_ENCODER
#include <zstd.h>
#endif

namespace kelmora {

#if KELMORA_WITH_ZSTD_ENCODER

Result<PatchOutput> write_file_patch(const PatchBase& base, const std::filesystem::path& target,
                                     std::uint64_t target_size, const std::filesystem::path& out) {
  if (target_size > kMaxPatchFileSize) return fail("Failed to make patch", "file too large");
  auto input = platform::File::open_read(target);
  if (!input) return fail("Failed to make patch", input.error());
  auto output = platform::File::create(out);
  if (!output) return fail("Failed to write patch", output.error());
  auto hash = platform::Sha256::create();
  if (!hash) return fail("Failed to make patch", hash.error());
  const std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> ctx(ZSTD_createCCtx(), &ZSTD_freeCCtx);
  if (!ctx) return fail("Failed to make patch", "cannot start the Zstandard encoder");
  const auto zstd_failed = [](std::size_t rc) {
    return fail("Failed to make patch", std::string("Zstandard: ") + ZSTD_getErrorName(rc));
  };
  const std::pair<ZSTD_cParameter, int> parameters[] = {
      {ZSTD_c_compressionLevel, kPatchLevel},
      {ZSTD_c_windowLog, patch_window_log(base.size(), target_size)},
      {ZSTD_c_enableLongDistanceMatching, 1},
      {ZSTD_c_checksumFlag, 1},
      {ZSTD_c_nbWorkers, 0},
  };
  for (const auto& [parameter, value] : parameters)
    if (const std::size_t rc = ZSTD_CCtx_setParameter(ctx.get(), parameter, value); ZSTD_isError(rc))
      return zstd_failed(rc);
  if (const std::size_t rc = ZSTD_CCtx_setPledgedSrcSize(ctx.get(), target_size); ZSTD_isError(rc))
    return zstd_failed(rc);
  if (const std::size_t rc = ZSTD_CCtx_refPrefix(ctx.get(), base.bytes().data(), base.bytes().size());
      ZSTD_isError(rc))
    return zstd_failed(rc);

  const std::size_t in_size = ZSTD_CStreamInSize();
  const std::size_t out_size = ZSTD_CStreamOutSize();
  const auto in_buffer = std::make_unique_for_overwrite<char[]>(in_size);
  const auto out_buffer = std::make_unique_for_overwrite<char[]>(out_size);
  PatchOutput result;
  std::uint64_t read = 0;
  for (;;) {
    auto n = input->read(in_buffer.get(), in_size);
    if (!n) return fail("Failed to make patch", n.error());
    read += *n;
    if (read > target_size) return fail("Failed to make patch", "the file grew while it was read");
    const ZSTD_EndDirective mode = *n == 0 ? ZSTD_e_end : ZSTD_e_continue;
    ZSTD_inBuffer src{in_buffer.get(), *n, 0};
    for (;;) {
      ZSTD_outBuffer dst{out_buffer.get(), out_size, 0};
      const std::size_t remaining = ZSTD_compressStream2(ctx.get(), &dst, &src, mode);
      if (ZSTD_isError(remaining)) return zstd_failed(remaining);
      if (auto written = output->write_all(out_buffer.get(), dst.pos); !written)
        return fail("Failed to write patch", written.error());
      hash->update(out_buffer.get(), dst.pos);
      result.size += dst.pos;
      if (mode == ZSTD_e_end ? remaining == 0 : src.pos == src.size) break;
    }
    if (mode == ZSTD_e_end) break;
  }
  output->close();
  result.sha256 = sha256_hex(hash->finish());
  return result;
}

#else

Result<PatchOutput> write_file_patch(const PatchBase&, const std::filesystem::path&, std::uint64_t,
                                     const std::filesystem::path&) {
  return fail("Failed to make patch", "this build has no Zstandard encoder");
}

#endif

}  // namespace kelmora
