#pragma once

#include <cstdint>
#include <filesystem>

#include "app/bsdiff_records.h"
#include "app/release_patch_writer.h"
#include "core/result.h"
#include "transfer/file_patch.h"

namespace kelmora {

inline constexpr bool kCanMakeBsdiffPatches = kCanFindBsdiffRecords && kCanMakePatches;

// Writes a bsdiff patch (transfer/bsdiff_patch.h) that turns `base` into
// `target` (of `target_size` bytes) to `out`: the records found by the
// suffix search, in one zstd frame at a high fixed level with long-distance
// matching and one thread, so the same pair always gives the same bytes.
// Holds the new file beside the base, and the suffix array (four bytes per
// old byte) while it searches. Answers the patch's size and SHA-256.
Result<PatchOutput> write_bsdiff_patch(const PatchBase& base, const std::filesystem::path& target,
                                       std::uint64_t target_size, const std::filesystem::path& out);

}  // namespace kelmora
