#include "transfer/patched_output.h"

#include "transfer/file_digest.h"

namespace kelmora {

Result<PatchedOutput> PatchedOutput::create(const std::filesystem::path& out) {
  auto file = platform::File::create(out);
  if (!file) return fail("Failed to create update file", file.error());
  auto hash = platform::Sha256::create();
  if (!hash) return fail("Failed to apply patch", hash.error());
  return PatchedOutput(std::move(*file), std::move(*hash));
}

Result<void> PatchedOutput::write(const char* data, std::size_t size) {
  if (auto written = file_.write_all(data, size); !written) return fail("Failed to write update file", written.error());
  hash_.update(data, size);
  size_ += size;
  return {};
}

PatchOutput PatchedOutput::finish() {
  // The batch flushes every file at its end; the disk can start on this one now.
  file_.start_writeback();
  file_.close();
  return PatchOutput{size_, sha256_hex(hash_.finish())};
}

}  // namespace kelmora
