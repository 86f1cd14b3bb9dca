#include "transfer/bsdiff_patch.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <string>

#include "platform/filesystem.h"
#include "transfer/patched_output.h"

#if KELMORA_WITH_ZSTD
#include <zstd.h>
#endif

namespace kelmora {

int bsdiff_window_log(std::uint64_t stream_size) {
  const int needed = static_cast<int>(std::bit_width(std::max<std::uint64_t>(stream_size, 2) - 1));
  return std::clamp(needed, 10, kBsdiffWindowLogMax);
}

#if KELMORA_WITH_ZSTD

namespace {

constexpr std::size_t kChunkSize = 256 * 1024;

Failure refused(std::string_view cause) { return fail("Failed to apply patch", cause); }

std::uint64_t read_le64(const unsigned char* bytes) {
  std::uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | bytes[i];
  return value;
}

// The patch's decompressed bytes, pulled exactly as many as asked for.
class PatchStream {
 public:
  static Result<PatchStream> open(const std::filesystem::path& patch) {
    auto file = platform::File::open_read(patch);
    if (!file) return fail("Failed to open patch", file.error());
    PatchStream stream;
    stream.file_ = std::move(*file);
    stream.ctx_.reset(ZSTD_createDCtx());
    if (!stream.ctx_) return refused("cannot start the Zstandard decoder");
    if (const std::size_t rc = ZSTD_DCtx_setParameter(stream.ctx_.get(), ZSTD_d_windowLogMax, kBsdiffWindowLogMax);
        ZSTD_isError(rc))
      return zstd_failed(rc);
    stream.in_ = std::make_unique_for_overwrite<char[]>(kChunkSize);
    return stream;
  }

  // Exactly `size` bytes into `out`; fewer left in the frame is a cut patch.
  Result<void> read(char* out, std::size_t size) {
    ZSTD_outBuffer dst{out, size, 0};
    while (dst.pos < dst.size) {
      if (ended_) return refused("the patch ends before the file does");
      KELMORA_TRY_STATUS(step(dst));
    }
    return {};
  }

  // After the last record: the frame ends here, and the file with it.
  Result<void> finish() {
    char probe = 0;
    while (!ended_) {
      ZSTD_outBuffer dst{&probe, 1, 0};
      KELMORA_TRY_STATUS(step(dst));
      if (dst.pos > 0) return refused("data after the last record");
    }
    if (in_pos_ < in_len_) return refused("data after the end of the patch");
    auto more = file_.read(in_.get(), kChunkSize);
    if (!more) return fail("Failed to read patch", more.error());
    if (*more > 0) return refused("data after the end of the patch");
    return {};
  }

 private:
  static Failure zstd_failed(std::size_t rc) {
    return refused(std::string("invalid Zstandard data: ") + ZSTD_getErrorName(rc));
  }

  // One call of the decoder, reading more of the file when it took all.
  Result<void> step(ZSTD_outBuffer& dst) {
    if (in_pos_ == in_len_ && !file_ended_) {
      auto got = file_.read(in_.get(), kChunkSize);
      if (!got) return fail("Failed to read patch", got.error());
      in_len_ = *got;
      in_pos_ = 0;
      file_ended_ = *got == 0;
    }
    ZSTD_inBuffer src{in_.get(), in_len_, in_pos_};
    const std::size_t before = dst.pos;
    const std::size_t rc = ZSTD_decompressStream(ctx_.get(), &dst, &src);
    if (ZSTD_isError(rc)) return zstd_failed(rc);
    const bool moved = src.pos != in_pos_ || dst.pos != before;
    in_pos_ = src.pos;
    if (rc == 0) {
      ended_ = true;
    } else if (!moved && file_ended_) {
      return refused("the patch ends inside its frame");
    }
    return {};
  }

  platform::File file_;
  std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> ctx_{nullptr, &ZSTD_freeDCtx};
  std::unique_ptr<char[]> in_;
  std::size_t in_pos_ = 0;
  std::size_t in_len_ = 0;
  bool file_ended_ = false;
  bool ended_ = false;
};

}  // namespace

Result<PatchOutput> apply_bsdiff_patch(const PatchBase& base, const std::filesystem::path& patch,
                                       const std::filesystem::path& out, std::uint64_t expected_size) {
  auto stream = PatchStream::open(patch);
  if (!stream) return Failure(std::move(stream.error()));
  unsigned char header[kBsdiffHeaderSize];
  KELMORA_TRY_STATUS(stream->read(reinterpret_cast<char*>(header), sizeof header));
  if (std::memcmp(header, kBsdiffMagic.data(), kBsdiffMagic.size()) != 0) return refused("not a bsdiff patch");
  if (read_le64(header + 8) != expected_size) return refused("the patch does not state the file's size");

  auto output = PatchedOutput::create(out);
  if (!output) return Failure(std::move(output.error()));
  const auto buffer = std::make_unique_for_overwrite<char[]>(kChunkSize);
  const std::uint64_t old_size = base.size();
  const auto* old = reinterpret_cast<const unsigned char*>(base.bytes().data());
  std::uint64_t cursor = 0;
  const auto write_out = [&](std::size_t size) { return output->write(buffer.get(), size); };
  while (output->size() < expected_size) {
    unsigned char record[kBsdiffRecordSize];
    KELMORA_TRY_STATUS(stream->read(reinterpret_cast<char*>(record), sizeof record));
    const std::uint64_t seek = read_le64(record);
    const std::uint64_t add = read_le64(record + 8);
    const std::uint64_t copy = read_le64(record + 16);
    // The seek is two's complement: a negative move is its negation backwards.
    if (static_cast<std::int64_t>(seek) < 0) {
      if (0 - seek > cursor) return refused("a record seeks before the old file");
      cursor -= 0 - seek;
    } else {
      if (seek > old_size - cursor) return refused("a record seeks past the old file");
      cursor += seek;
    }
    if (add == 0 && copy == 0) return refused("an empty record");
    const std::uint64_t made = output->size();
    if (add > expected_size - made || copy > expected_size - made - add)
      return refused("output larger than " + std::to_string(expected_size) + " bytes");
    if (add > old_size - cursor) return refused("a record reads past the old file");
    for (std::uint64_t left = add; left > 0;) {
      const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(left, kChunkSize));
      KELMORA_TRY_STATUS(stream->read(buffer.get(), size));
      for (std::size_t i = 0; i < size; ++i)
        buffer[i] = static_cast<char>(static_cast<unsigned char>(buffer[i]) + old[cursor + i]);
      KELMORA_TRY_STATUS(write_out(size));
      cursor += size;
      left -= size;
    }
    for (std::uint64_t left = copy; left > 0;) {
      const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(left, kChunkSize));
      KELMORA_TRY_STATUS(stream->read(buffer.get(), size));
      KELMORA_TRY_STATUS(write_out(size));
      left -= size;
    }
  }
  KELMORA_TRY_STATUS(stream->finish());
  return output->finish();
}

#else

Result<PatchOutput> apply_bsdiff_patch(const PatchBase&, const std::filesystem::path&, const std::filesystem::path&,
                                       std::uint64_t) {
  return fail("Failed to apply patch", "Zstandard is not built in");
}

#endif

}  // namespace kelmora
