#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "core/result.h"

namespace kelmora {

// A patch is a zstd frame of the new file compressed with the old file as
// its prefix. zstd refers back into the prefix by address, so the old file is
// held in memory while a patch is made or applied, and the window grows with
// the pair: above this size, on either side, no patch is made or used.
inline constexpr std::uint64_t kMaxPatchFileSize = 512ull * 1024 * 1024;

// The decoder also holds the new file's bytes as its window, so applying a
// patch needs about the old file plus the new one. Newer files above this
// size get no patch (the whole file is fetched): a patch never needs more
// than the old file plus 48 MiB and the decoder's buffers.
inline constexpr std::uint64_t kMaxPatchTargetSize = 48ull * 1024 * 1024;

// The window log that reaches from the end of the new file back to the start
// of the old one, at least zstd's minimum. The maker writes it and the
// applier accepts no larger window.
int patch_window_log(std::uint64_t base_size, std::uint64_t new_size);

// The old file, read into memory, and the digest of exactly those bytes. A
// copy rather than a mapping: another process may shorten or rewrite the
// file at any time, which must not reach into the decoder (a mapping would
// fault on pages cut off the end).
struct PatchBase {
  std::unique_ptr<char[]> data;
  std::uint64_t length = 0;
  std::string sha256;
  std::span<const char> bytes() const { return {data.get(), static_cast<std::size_t>(length)}; }
  std::uint64_t size() const { return length; }
};
Result<PatchBase> read_patch_base(const std::filesystem::path& path);

struct PatchOutput {
  std::uint64_t size = 0;
  std::string sha256;
};

// Decodes `patch` against `base` into `out` (created or truncated), through
// fixed buffers, hashing what it writes. More output than `expected_size`
// fails there instead of filling the disk; so does a patch that does not
// state exactly that size up front (the decoder's window is sized by it), or
// a new file above kMaxPatchTargetSize.
Result<PatchOutput> apply_file_patch(const PatchBase& base, const std::filesystem::path& patch,
                                     const std::filesystem::path& out, std::uint64_t expected_size);

}  // namespace kelmora
