#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/result.h"
#include "transfer/file_patch.h"

namespace kelmora {

// Builds with the system's libzstd make patches; the vendored decoder only
// applies them.
inline constexpr bool kCanMakePatches = KELMORA_WITH_ZSTD_ENCODER != 0;

// The zstd level of every patch kind. Patches are made once and downloaded by
// every player: the optimal parser pays (about a third smaller than level 3
// on real executables). Level 22 came out no smaller at three times the
// memory.
inline constexpr int kPatchLevel = 19;

// Writes a patch that turns `base` into `target` (of `target_size` bytes) to
// `out`: one zstd frame, the base as its prefix, long-distance matching and a
// window over both files, a high fixed level, one thread, so the same pair always
// gives the same bytes. Answers the patch's size and SHA-256.
Result<PatchOutput> write_file_patch(const PatchBase& base, const std::filesystem::path& target,
                                     std::uint64_t target_size, const std::filesystem::path& out);

}  // namespace kelmora
