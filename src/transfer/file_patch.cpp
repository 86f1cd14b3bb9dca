/*
 * Rebuilds a new file from an old one and a zstd patch. read_patch_base loads and hashes the old
 * file; apply_file_patch hands those bytes to the decoder as its prefix, feeds it the patch in
 * chunks and passes what comes out to PatchedOutput, whose finish gives the result.
 * patch_window_log turns the two sizes into the largest window the decoder accepts. Built without
 * zstd, applying a patch fails at once, while the other two functions still work.
 */
#include "transfer/file_patch.h"

#include <algorithm>
#include <bit>
#include <optional>
#include <utility>

#include "platform/filesystem.h"
#include "platform/sha256.h"
#include "transfer/file_digest.h"
#include "transfer/patched_output.h"

#if KELMORA_WITH_ZSTD
#include <zstd.h>
#endif

namespace kelmora {
namespace {

constexpr std::size_t kReadBufferSize = 1024 * 1024;
constexpr int kMinWindowLog = 10;  // ZSTD_WINDOWLOG_MIN

}  // namespace

int patch_window_log(std::uint64_t base_size, std::uint64_t new_size) {
  // At least 1, so that two empty files do not make `reach - 1` wrap around.
  const std::uint64_t reach = std::max<std::uint64_t>(base_size + new_size, 1);
  // The bit width of `reach - 1` is the base-2 logarithm rounded up: 600 and 500 bytes reach 1100,
  // 1099 has 11 bits, and a window of 2048 covers them. An exact 1024 stays at 10.
  return std::max(kMinWindowLog, static_cast<int>(std::bit_width(reach - 1)));
}

Result<PatchBase> read_patch_base(const std::filesystem::path& path) {
  auto status = platform::file_status(path);
  if (!status) return fail("Failed to read patch base", status.error());
  // Checked before the allocation below, which takes the whole size at once. A file of exactly the
  // limit still passes.
  if (status->size > kMaxPatchFileSize) return fail("Patch base too large", std::to_string(status->size) + " bytes");
  auto file = platform::File::open_read(path);
  if (!file) return fail("Failed to read patch base", file.error());
  auto hash = platform::Sha256::create();
  if (!hash) return fail("Failed to read patch base", hash.error());
  // The size seen before opening is what is read: bytes added since are not
  // part of the base, and a file cut shorter meanwhile is no base at all.
  PatchBase base;
  base.length = status->size;
  base.data = std::make_unique_for_overwrite<char[]>(static_cast<std::size_t>(base.length));
  // The buffer starts uninitialised, so the loop leaves only with every byte filled or by
  // returning an error. Short reads just add rounds, and an empty file skips the loop and gets the
  // digest of no bytes.
  for (std::uint64_t done = 0; done < base.length;) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(base.length - done, kReadBufferSize));
    auto got = file->read(base.data.get() + done, want);
    if (!got) return fail("Failed to read patch base", got.error());
    if (*got == 0) return fail("Failed to read patch base", "the file became shorter while it was read");
    hash->update(base.data.get() + done, *got);
    done += *got;
  }
  base.sha256 = sha256_hex(hash->finish());
  return base;
}

#if KELMORA_WITH_ZSTD

Result<PatchOutput> apply_file_patch(const PatchBase& base, const std::filesystem::path& patch,
                                     const std::filesystem::path& out, std::uint64_t expected_size) {
  // Refused before `out` is created or truncated, so a file already there keeps its contents.
  if (expected_size > kMaxPatchTargetSize)
    return fail("Failed to apply patch", "file too large to patch: " + std::to_string(expected_size) + " bytes");
  auto input = platform::File::open_read(patch);
  if (!input) return fail("Failed to open patch", input.error());
  auto output = PatchedOutput::create(out);
  if (!output) return Failure(std::move(output.error()));
  const std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> ctx(ZSTD_createDCtx(), &ZSTD_freeDCtx);
  if (!ctx) return fail("Failed to apply patch", "cannot start the Zstandard decoder");
  const auto zstd_failed = [](std::size_t rc) {
    return fail("Failed to apply patch", std::string("invalid Zstandard data: ") + ZSTD_getErrorName(rc));
  };
  // By default zstd's streaming decoder refuses windows above 2^27 bytes, so larger pairs need the
  // limit raised: 200 MiB and 40 MiB give 28. For smaller pairs this lowers it.
  if (const std::size_t rc =
          ZSTD_DCtx_setParameter(ctx.get(), ZSTD_d_windowLogMax, patch_window_log(base.size(), expected_size));
      ZSTD_isError(rc))
    return zstd_failed(rc);
  // The decoder refers to these bytes without copying them, so `base` must stay alive and
  // unchanged until decoding ends. A prefix serves one frame only, which is all the loop below
  // accepts.
  if (const std::size_t rc = ZSTD_DCtx_refPrefix(ctx.get(), base.bytes().data(), base.bytes().size());
      ZSTD_isError(rc))
    return zstd_failed(rc);

  const std::size_t in_size = ZSTD_DStreamInSize();
  const std::size_t out_size = ZSTD_DStreamOutSize();
  const auto in_buffer = std::make_unique_for_overwrite<char[]>(in_size);
  const auto out_buffer = std::make_unique_for_overwrite<char[]>(out_size);
  bool ended = false;
  bool first = true;
  for (;;) {
    auto n = input->read(in_buffer.get(), in_size);
    if (!n) return fail("Failed to read patch", n.error());
    if (*n == 0) break;
    // One frame only: bytes after it are not part of a patch we wrote.
    if (ended) return fail("Failed to apply patch", "data after the end of the patch");
    // The decoder keeps up to the frame's stated size in memory: it must be
    // the file's, known before any block is decoded. (What is no frame at all
    // the decoder names below.)
    if (std::exchange(first, false)) {
      const unsigned long long stated = ZSTD_getFrameContentSize(in_buffer.get(), *n);
      // A frame that leaves its size out gives ZSTD_CONTENTSIZE_UNKNOWN, which differs from the
      // expected size and so fails here too.
      if (stated != ZSTD_CONTENTSIZE_ERROR && stated != static_cast<unsigned long long>(expected_size))
        return fail("Failed to apply patch", "the patch does not state the file's size");
    }
    ZSTD_inBuffer src{in_buffer.get(), *n, 0};
    for (;;) {
      ZSTD_outBuffer dst{out_buffer.get(), out_size, 0};
      const std::size_t rc = ZSTD_decompressStream(ctx.get(), &dst, &src);
      if (ZSTD_isError(rc)) return zstd_failed(rc);
      // Tested before the write, so surplus bytes never reach the output. It also keeps the
      // written size within `expected_size`, so the subtraction cannot wrap.
      if (dst.pos > expected_size - output->size())
        return fail("Failed to apply patch", "output larger than " + std::to_string(expected_size) + " bytes");
      KELMORA_TRY_STATUS(output->write(out_buffer.get(), dst.pos));
      // Zero means the frame is fully decoded and flushed. Bytes left in this chunk are refused
      // here, those in a later chunk by the `ended` test above.
      if (rc == 0) {
        ended = true;
        if (src.pos < src.size) return fail("Failed to apply patch", "data after the end of the patch");
        break;
      }
      // A full output buffer may leave more to flush from this input.
      if (src.pos == src.size && dst.pos < dst.size) break;
    }
  }
  // An empty patch file also ends here, as the loop stops before any frame is seen.
  if (!ended) return fail("Failed to apply patch", "the patch ends inside its frame");
  return output->finish();
}

#else

Result<PatchOutput> apply_file_patch(const PatchBase&, const std::filesystem::path&, const std::filesystem::path&,
                                     std::uint64_t) {
  return fail("Failed to apply patch", "Zstandard is not built in");
}

#endif

}  // namespace kelmora
