#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "core/result.h"
#include "transfer/file_patch.h"

namespace kelmora {

// A bsdiff patch is one zstd frame holding the magic, the new file's size
// (64 bits, little-endian), then records up to that size. A record is three
// little-endian 64-bit values and its bytes:
//   seek  signed move of the old file's cursor, before the record;
//   add   bytes made of the old file's at the cursor plus one diff byte each
//         (the diff bytes follow; the cursor moves past them);
//   copy  bytes taken as they are (they follow the diff bytes).
// A record makes at least one byte, so a stream cannot spin in place.
inline constexpr std::string_view kBsdiffMagic = "KELMBSD1";
inline constexpr std::size_t kBsdiffHeaderSize = 16;
inline constexpr std::size_t kBsdiffRecordSize = 24;

// The frame's window: the maker stays within it and the applier accepts no
// larger one. 32 MiB keeps a player's memory to the old file plus 33 MiB
// whatever the file's size; matches further back than that are rare in a
// stream of mostly-zero diff bytes.
inline constexpr int kBsdiffWindowLogMax = 25;
int bsdiff_window_log(std::uint64_t stream_size);

// Decodes `patch` against `base` into `out` (created or truncated). Memory:
// the old file (held by `base`), zstd's window (the stream's size, at most
// 32 MiB) and fixed buffers of about 0.5 MiB; the new file is never held,
// so there is no cap on its size beyond the patch base's. Every record is
// checked before it is used: the output never passes `expected_size`, the
// cursor never leaves the old file, and a stream that ends early, says
// another size, or goes on after its last record fails.
Result<PatchOutput> apply_bsdiff_patch(const PatchBase& base, const std::filesystem::path& patch,
                                       const std::filesystem::path& out, std::uint64_t expected_size);

}  // namespace kelmora
