#pragma once

#include <filesystem>
#include <span>

#include "client_update/manifest_types.h"
#include "core/result.h"

namespace kelmora {

inline constexpr const char* kSwapJournalName = ".kelmora-journal";

// The file-by-file swap renames each old file to "<name>.kelmora-backup"
// before the new one takes its name. The journal, in the install folder, lists
// the files of a batch while it is being swapped, so that the next run can
// bring back an old file that a crash left as a backup with no file in its
// place, and clear every other swap leftover of the batch.
Result<void> write_swap_journal(const std::filesystem::path& install_dir, std::span<const ManifestFileEntry> plan);
void remove_swap_journal(const std::filesystem::path& install_dir);

// Fails only when an old file cannot be brought back.
Result<void> recover_file_swaps(const std::filesystem::path& install_dir);

}  // namespace kelmora
