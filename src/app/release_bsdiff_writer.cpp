#include "app/release_bsdiff_writer.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "platform/filesystem.h"
#include "platform/sha256.h"
#include "transfer/bsdiff_patch.h"
#include "transfer/file_digest.h"

#if KELMORA_WITH_ZSTD_ENCODER
#include <zstd.h>
#endif

namespace kelmora {

#if KELMORA_WITH_ZSTD_ENCODER

namespace {

constexpr std::size_t kChunkSize = 256 * 1024;

Failure zstd_failed(std::size_t rc) {
  return fail("Failed to make patch", std::string("Zstandard: ") + ZSTD_getErrorName(rc));
}

void put_le64(unsigned char* out, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) out[i] = static_cast<unsigned char>(value >> (8 * i));
}

// The compressed frame into a file, hashed as it is written.
class FrameWriter {
 public:
  static Result<FrameWriter> create(const std::filesystem::path& out, std::uint64_t stream_size) {
    FrameWriter writer;
    auto file = platform::File::create(out);
    if (!file) return fail("Failed to write patch", file.error());
    writer.file_ = std::move(*file);
    auto hash = platform::Sha256::create();
    if (!hash) return fail("Failed to make patch", hash.error());
    writer.hash_.emplace(std::move(*hash));
    writer.ctx_.reset(ZSTD_createCCtx());
    if (!writer.ctx_) return fail("Failed to make patch", "cannot start the Zstandard encoder");
    const std::pair<ZSTD_cParameter, int> parameters[] = {
        {ZSTD_c_compressionLevel, kPatchLevel},
        {ZSTD_c_windowLog, bsdiff_window_log(stream_size)},
        {ZSTD_c_enableLongDistanceMatching, 1},
        {ZSTD_c_checksumFlag, 1},
        {ZSTD_c_nbWorkers, 0},
    };
    for (const auto& [parameter, value] : parameters)
      if (const std::size_t rc = ZSTD_CCtx_setParameter(writer.ctx_.get(), parameter, value); ZSTD_isError(rc))
        return zstd_failed(rc);
    if (const std::size_t rc = ZSTD_CCtx_setPledgedSrcSize(writer.ctx_.get(), stream_size); ZSTD_isError(rc))
      return zstd_failed(rc);
    writer.out_ = std::make_unique_for_overwrite<char[]>(ZSTD_CStreamOutSize());
    return writer;
  }

  Result<void> write(const void* data, std::size_t size) { return run(data, size, ZSTD_e_continue); }
  Result<PatchOutput> finish() {
    KELMORA_TRY_STATUS(run(nullptr, 0, ZSTD_e_end));
    file_.close();
    return PatchOutput{written_, sha256_hex(hash_->finish())};
  }

 private:
  Result<void> run(const void* data, std::size_t size, ZSTD_EndDirective mode) {
    ZSTD_inBuffer src{data, size, 0};
    for (;;) {
      ZSTD_outBuffer dst{out_.get(), ZSTD_CStreamOutSize(), 0};
      const std::size_t remaining = ZSTD_compressStream2(ctx_.get(), &dst, &src, mode);
      if (ZSTD_isError(remaining)) return zstd_failed(remaining);
      if (auto written = file_.write_all(out_.get(), dst.pos); !written)
        return fail("Failed to write patch", written.error());
      hash_->update(out_.get(), dst.pos);
      written_ += dst.pos;
      if (mode == ZSTD_e_end ? remaining == 0 : src.pos == src.size) return {};
    }
  }

  platform::File file_;
  std::optional<platform::Sha256> hash_;
  std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> ctx_{nullptr, &ZSTD_freeCCtx};
  std::unique_ptr<char[]> out_;
  std::uint64_t written_ = 0;
};

}  // namespace

Result<PatchOutput> write_bsdiff_patch(const PatchBase& base, const std::filesystem::path& target,
                                       std::uint64_t target_size, const std::filesystem::path& out) {
  auto fresh = read_patch_base(target);
  if (!fresh) return fail("Failed to make patch", fresh.error());
  if (fresh->size() != target_size) return fail("Failed to make patch", "the file changed while it was read");
  const auto as_bytes = [](const PatchBase& file) {
    return std::span(reinterpret_cast<const unsigned char*>(file.bytes().data()), file.bytes().size());
  };
  const auto old_file = as_bytes(base);
  const auto new_file = as_bytes(*fresh);
  auto records = find_bsdiff_records(old_file, new_file);
  if (!records) return Failure(std::move(records.error()));

  const std::uint64_t stream_size =
      kBsdiffHeaderSize + records->size() * kBsdiffRecordSize + target_size;
  auto writer = FrameWriter::create(out, stream_size);
  if (!writer) return Failure(std::move(writer.error()));
  unsigned char header[kBsdiffHeaderSize];
  std::copy(kBsdiffMagic.begin(), kBsdiffMagic.end(), header);
  put_le64(header + 8, target_size);
  KELMORA_TRY_STATUS(writer->write(header, sizeof header));

  const auto diff = std::make_unique_for_overwrite<unsigned char[]>(kChunkSize);
  std::uint64_t cursor = 0;
  std::uint64_t made = 0;
  for (const BsdiffRecord& record : *records) {
    unsigned char fields[kBsdiffRecordSize];
    put_le64(fields, static_cast<std::uint64_t>(record.seek));
    put_le64(fields + 8, record.add);
    put_le64(fields + 16, record.copy);
    KELMORA_TRY_STATUS(writer->write(fields, sizeof fields));
    cursor += static_cast<std::uint64_t>(record.seek);
    for (std::uint64_t done = 0; done < record.add;) {
      const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(record.add - done, kChunkSize));
      for (std::size_t i = 0; i < size; ++i)
        diff[i] = static_cast<unsigned char>(new_file[made + done + i] - old_file[cursor + done + i]);
      KELMORA_TRY_STATUS(writer->write(diff.get(), size));
      done += size;
    }
    cursor += record.add;
    made += record.add;
    KELMORA_TRY_STATUS(writer->write(new_file.data() + made, static_cast<std::size_t>(record.copy)));
    made += record.copy;
  }
  if (made != target_size) return fail("Failed to make patch", "the records do not make the whole file");
  return writer->finish();
}

#else

Result<PatchOutput> write_bsdiff_patch(const PatchBase&, const std::filesystem::path&, std::uint64_t,
                                       const std::filesystem::path&) {
  return fail("Failed to make patch", "this build has no Zstandard encoder");
}

#endif

}  // namespace kelmora
