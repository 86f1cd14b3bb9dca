/*
 * Computes SHA-256 digests as hex text, reading in chunks so that memory does not grow with the
 * file. sha256_file opens a path itself and hashes up to the end with a buffer made for that call.
 * FileHasher works on a file the caller has opened, keeps its buffer between calls and stops once
 * the file proves longer than the caller's limit.
 */
#include "transfer/file_digest.h"

#include <algorithm>
#include <memory>

#include "core/hex_text.h"
#include "platform/filesystem.h"
#include "platform/sha256.h"

namespace kelmora {
namespace {

constexpr std::size_t kHashBufferSize = 1024 * 1024;

}  // namespace

std::string sha256_hex(const platform::Sha256::Digest& digest) { return hex_text(digest); }

Result<std::string> sha256_file(const std::filesystem::path& path) {
  auto file = platform::File::open_read(path);
  if (!file) return fail("Failed to open file for SHA256", file.error());

  auto hash = platform::Sha256::create();
  if (!hash) return fail("Failed to read file for SHA256", hash.error());

  const auto buffer = std::make_unique_for_overwrite<unsigned char[]>(kHashBufferSize);
  for (;;) {
    auto n = file->read(buffer.get(), kHashBufferSize);
    if (!n) return fail("Failed to read file for SHA256", n.error());
    if (*n == 0) break;
    hash->update(buffer.get(), *n);
  }

  return sha256_hex(hash->finish());
}

FileHasher::FileHasher() : buffer_(std::make_unique_for_overwrite<unsigned char[]>(kHashBufferSize)) {}

Result<std::optional<std::string>> FileHasher::digest(platform::File& file, std::uint64_t most) {
  auto hash = platform::Sha256::create();
  if (!hash) return fail("Failed to read file for SHA256", hash.error());
  std::uint64_t left = most;
  for (;;) {
    // One byte past `most` tells a longer file without reading it all.
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kHashBufferSize, left + 1));
    auto n = file.read(buffer_.get(), want);
    if (!n) return fail("Failed to read file for SHA256", n.error());
    if (*n == 0) break;
    // Too long is an answer, not a failure. With `most` at 10, an 11-byte file read in one go
    // gives 11 and ends here; a 10-byte file leaves 0, and the next one-byte read finds the end.
    if (*n > left) return std::optional<std::string>();
    left -= *n;
    hash->update(buffer_.get(), *n);
  }
  return std::optional<std::string>(sha256_hex(hash->finish()));
}

}  // namespace kelmora
