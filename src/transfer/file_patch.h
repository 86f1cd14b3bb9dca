#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "core/result.h"
#include "platform/mapped_file.h"

namespace kelmora {

// A patch is a zstd frame of the new file compressed with the old file as
// its prefix. zstd refers back into the prefix by address, so the old file is
// mapped into memory while a patch is made or applied, and the window grows
// with the pair: above this size, on either side, no patch is made or used.
inline constexpr std::uint64_t kMaxPatchFileSize = 512ull * 1024 * 1024;

// The window log that reaches from the end of the new file back to the start
// of the old one, at least zstd's minimum. The maker writes it and the
// applier accepts no larger window.
int patch_window_log(std::uint64_t base_size, std::uint64_t new_size);

// The old file, mapped (the OS pages it in from the disk; no copy is held),
// and its digest.
struct PatchBase {
  platform::MappedFile map;
  std::string sha256;
  std::span<const char> bytes() const { return map.bytes(); }
  std::uint64_t size() const { return map.bytes().size(); }
};
Result<PatchBase> read_patch_base(const std::filesystem::path& path);

struct PatchOutput {
  std::uint64_t size = 0;
  std::string sha256;
};

// Decodes `patch` against `base` into `out` (created or truncated), through
// fixed buffers, hashing what it writes. More output than `expected_size`
// fails there instead of filling the disk.
Result<PatchOutput> apply_file_patch(const PatchBase& base, const std::filesystem::path& patch,
                                     const std::filesystem::path& out, std::uint64_t expected_size);

}  // namespace kelmora
