#include <set>
#include <string>
#include <vector>

#include "client_update/incremental_download.h"
#include "client_update/incremental_update.h"
#include "client_update/manifest_path.h"
#include "client_update/retry_file_operation.h"
#include "client_update/swap_journal.h"
#include "core/text.h"
#include "platform/failpoint.h"
#include "platform/filesystem.h"
#include "platform/path_text.h"

namespace kelmora {
namespace {

namespace fs = std::filesystem;

struct BatchFile {
  SwapItem item;
  fs::path target;
  fs::path update_copy;
  fs::path backup;
};

// "<name><suffix>", or "<name><suffix>-2" and on when that is taken: by a
// player's file, or by another file of the batch.
std::string free_name(const fs::path& folder, const std::string& name, std::string_view suffix,
                      std::set<fs::path>& taken) {
  for (int n = 1;; ++n) {
    std::string candidate = name + std::string(suffix);
    if (n > 1) candidate += "-" + std::to_string(n);
    const fs::path path = folder / platform::path_from_utf8(candidate);
    if (!taken.contains(path) && !platform::path_exists(path)) {
      taken.insert(path);
      return candidate;
    }
  }
}

Result<std::vector<BatchFile>> prepare_batch(const fs::path& install_dir, std::span<const ManifestFileEntry> plan) {
  std::vector<BatchFile> batch;
  batch.reserve(plan.size());
  std::set<fs::path> taken;
  for (const auto& entry : plan) {
    auto path = normalize_manifest_path(entry.path);
    if (!path) return Failure(std::move(path.error()));
    BatchFile file;
    file.item.path = *path;
    file.target = join_manifest_path(install_dir, *path);
    taken.insert(file.target);
    batch.push_back(std::move(file));
  }
  for (auto& file : batch) {
    if (auto made = platform::create_directories(file.target.parent_path()); !made)
      return fail("Failed to create client file directory", made.error());
    std::string name;
    if (!platform::file_name_text(file.target, name))
      return fail("Invalid update destination", platform::display_text(file.target));
    const fs::path folder = file.target.parent_path();
    file.item.update_name = free_name(folder, name, ".kelmora-update", taken);
    file.item.backup_name = free_name(folder, name, ".kelmora-backup", taken);
    file.item.had_old = platform::path_exists(file.target);
    file.update_copy = folder / platform::path_from_utf8(file.item.update_name);
    file.backup = folder / platform::path_from_utf8(file.item.backup_name);
  }
  return batch;
}

// The old file goes to its backup (a link is moved as the link, never
// written through), the update copy takes its name.
Result<void> swap_in(const BatchFile& file) {
  if (file.item.had_old) {
    KELMORA_TRY_STATUS(retry_file_operation("Failed to preserve old client file. Feche o OTClient e tente novamente",
                                            [&] { return platform::rename_path(file.target, file.backup); }));
    KELMORA_TRY_STATUS(failpoint("after-old-file-moved-aside"));
  }
  KELMORA_TRY_STATUS(retry_file_operation("Failed to install copied update file",
                                          [&] { return platform::rename_path(file.update_copy, file.target); }));
  return failpoint("after-new-file-moved-in");
}

std::vector<SwapItem> items_of(const std::vector<BatchFile>& batch) {
  std::vector<SwapItem> items;
  items.reserve(batch.size());
  for (const auto& file : batch) items.push_back(file.item);
  return items;
}

}  // namespace

std::string release_file_url(std::string_view file_base_url, std::string_view normalized_path) {
  while (file_base_url.ends_with('/')) file_base_url.remove_suffix(1);
  return std::string(file_base_url) + "/" + percent_encode_path(normalized_path);
}

// The batch is all or nothing: every file is written beside its target, as
// its update copy, before any target changes, and a failure at any file puts
// back every file swapped before it, so the client is wholly the old release
// or wholly the new one. The journal names the update copies before their
// first byte, so a crash mid-download leaves nothing a later run cannot find;
// it says "committed" only once the flushed copies have replaced the files.
Result<std::uint64_t> apply_incremental_update(const ProgressSink& progress, std::string_view file_base_url,
                                               const fs::path& install_dir, const fs::path& update_dir,
                                               std::span<const ManifestFileEntry> plan) {
  auto batch = prepare_batch(install_dir, plan);
  if (!batch) return Failure(std::move(batch.error()));
  const auto items = items_of(*batch);
  std::vector<fs::path> update_copies;
  update_copies.reserve(batch->size());
  for (const auto& file : *batch) update_copies.push_back(file.update_copy);
  if (auto journal = write_swap_journal(install_dir, items, false); !journal) {
    for (const auto& file : *batch)
      if (!file.item.had_old) remove_emptied_folders(install_dir, file.item.path);
    return Failure(std::move(journal.error()));
  }

  std::uint64_t downloaded = 0;
  Result<void> done = failpoint("after-batch-journal-written");
  if (done) {
    auto fetched = download_planned_files(progress, file_base_url, update_dir / kFileStagingName, plan,
                                          update_copies, install_dir);
    if (fetched) downloaded = *fetched;
    else done = Failure(std::move(fetched.error()));
  }
  // One flush for the whole batch: the new bytes are on the disk before any
  // old file is moved aside.
  if (done)
    if (auto flushed = platform::flush_files_to_disk(update_copies); !flushed)
      done = fail("Failed to flush update file", flushed.error());
  if (done) done = failpoint("after-batch-flushed");
  if (done)
    for (const auto& file : *batch)
      if (done = swap_in(file); !done) break;
  if (!done) {
    auto restored = roll_back_swaps(install_dir, items);
    if (!restored) return fail(done.error() + ". Failed to restore old file: " + restored.error());
    remove_swap_journal(install_dir);
    return Failure(std::move(done.error()));
  }

  KELMORA_TRY_STATUS(write_swap_journal(install_dir, items, true));
  KELMORA_TRY_STATUS(failpoint("after-batch-committed"));
  clear_swap_leftovers(install_dir, items);
  remove_swap_journal(install_dir);
  return downloaded;
}

}  // namespace kelmora
