#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace kelmora {

inline constexpr const char* kSwapJournalName = ".kelmora-journal";

// One file of a file-by-file batch. The backup and the update copy live
// beside the target under names chosen when the batch starts (never a name
// that already exists), so that only what the journal names is ever deleted.
struct SwapItem {
  std::string path;  // normalized manifest path
  std::string backup_name;
  std::string update_name;
  bool had_old = false;  // a file (or anything) stood at the target
};

// The journal, in the install folder, lists a batch from before its first
// update copy is made until its last backup is gone. Uncommitted, the batch
// is undone by the next run (and the client is not launched meanwhile);
// committed, every new file is in and only the leftovers remain to delete.
Result<void> write_swap_journal(const std::filesystem::path& install_dir, std::span<const SwapItem> items,
                                bool committed);
void remove_swap_journal(const std::filesystem::path& install_dir);
// A journal (or anything) stands at its name.
bool swap_journal_pending(const std::filesystem::path& install_dir);

// Puts every item back as it was before the batch: old files from their
// backups, new files without an old one removed, update copies deleted.
// Goes on past a file that cannot be restored and fails with the first text.
Result<void> roll_back_swaps(const std::filesystem::path& install_dir, std::span<const SwapItem> items);
// Deletes the backups and update copies of a batch that is wholly in.
void clear_swap_leftovers(const std::filesystem::path& install_dir, std::span<const SwapItem> items);

// Finishes or undoes what an interrupted batch left, then removes the
// journal. Fails only when an old file cannot be brought back; the journal
// stays then.
Result<void> recover_file_swaps(const std::filesystem::path& install_dir);

// Removes the folders above a removed file that are empty now, up to (never
// including) the install folder.
void remove_emptied_folders(const std::filesystem::path& install_dir, std::string_view normalized_path);

}  // namespace kelmora
