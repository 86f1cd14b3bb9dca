#include <optional>
#include <string>

#include "client_update/incremental_download.h"
#include "client_update/incremental_update.h"
#include "client_update/manifest_path.h"
#include "client_update/retry_file_operation.h"
#include "client_update/swap_journal.h"
#include "core/failpoint.h"
#include "core/text.h"
#include "platform/filesystem.h"
#include "platform/path_text.h"

namespace kelmora {
namespace {

namespace fs = std::filesystem;

fs::path beside(const fs::path& target, const std::string& name, std::string_view suffix) {
  return target.parent_path() / platform::path_from_utf8(name + std::string(suffix));
}

// The staged file, flushed when it was fetched, becomes the update file by a
// rename; from another volume (the rename fails, the staged file stays) it is
// copied and the copy flushed.
Result<void> place_update_copy(const fs::path& staged, const fs::path& update_copy) {
  if (platform::rename_path(staged, update_copy)) return {};
  if (auto copied = platform::copy_file(staged, update_copy); !copied)
    return fail("Failed to copy update file to the client drive", copied.error());
  auto staged_status = platform::file_status(staged);
  if (!staged_status) return fail("Failed to inspect downloaded update file", staged_status.error());
  auto copy_status = platform::file_status(update_copy);
  if (!copy_status) return fail("Failed to inspect copied update file", copy_status.error());
  if (staged_status->size != copy_status->size) {
    (void)platform::remove_file(update_copy);
    return fail("Copied update file has an invalid size: expected " + std::to_string(staged_status->size) +
                ", received " + std::to_string(copy_status->size));
  }
  auto copy = platform::File::open_existing_for_write(update_copy);
  if (!copy) return fail("Failed to flush copied update file", copy.error());
  if (auto flushed = copy->flush_to_disk(); !flushed) return fail("Failed to flush copied update file", flushed.error());
  return {};
}

// Puts one verified staged file in place of its target, keeping the old file
// as a backup until the new one is in.
Result<void> replace_file(const fs::path& staged, const fs::path& target) {
  if (auto made = platform::create_directories(target.parent_path()); !made)
    return fail("Failed to create client file directory", made.error());
  std::string name;
  if (!platform::file_name_text(target, name))
    return fail("Invalid update destination", platform::display_text(target));
  const fs::path update_copy = beside(target, name, ".kelmora-update");
  const fs::path backup = beside(target, name, ".kelmora-backup");

  if (platform::path_exists(update_copy))
    KELMORA_TRY_STATUS(retry_file_operation("Failed to remove stale update file",
                                            [&] { return platform::remove_file(update_copy); }));
  KELMORA_TRY_STATUS(place_update_copy(staged, update_copy));

  KELMORA_TRY_STATUS(failpoint("after-update-copy-written"));
  const auto install = [&] { return platform::rename_path(update_copy, target); };
  if (!platform::link_status(target)) {
    KELMORA_TRY_STATUS(retry_file_operation("Failed to install copied update file", install));
    (void)platform::remove_file(staged);
    return {};
  }
  if (platform::path_exists(backup))
    KELMORA_TRY_STATUS(
        retry_file_operation("Failed to remove stale update backup", [&] { return platform::remove_file(backup); }));
  KELMORA_TRY_STATUS(retry_file_operation("Failed to preserve old client file. Feche o OTClient e tente novamente",
                                          [&] { return platform::rename_path(target, backup); }));
  auto installed = failpoint("after-old-file-moved-aside");
  if (installed) installed = retry_file_operation("Failed to install copied update file", install);
  if (installed) {
    KELMORA_TRY_STATUS(failpoint("after-new-file-moved-in"));
    (void)platform::remove_file(backup);
    (void)platform::remove_file(staged);
    return {};
  }
  auto restored = retry_file_operation("Failed to restore old client file",
                                       [&] { return platform::rename_path(backup, target); });
  (void)platform::remove_file(update_copy);
  if (restored) return Failure(std::move(installed.error()));
  return fail(installed.error() + ". Failed to restore old file: " + restored.error());
}

}  // namespace

std::string release_file_url(std::string_view file_base_url, std::string_view normalized_path) {
  while (file_base_url.ends_with('/')) file_base_url.remove_suffix(1);
  return std::string(file_base_url) + "/" + percent_encode_path(normalized_path);
}

Result<void> apply_incremental_update(const ProgressSink& progress, std::string_view file_base_url,
                                      const fs::path& install_dir, const fs::path& update_dir,
                                      std::span<const ManifestFileEntry> plan) {
  const fs::path staging = update_dir / kFileStagingName;
  KELMORA_TRY_STATUS(download_planned_files(progress, file_base_url, staging, plan, install_dir));
  KELMORA_TRY_STATUS(write_swap_journal(install_dir, plan));
  for (const auto& entry : plan) {
    auto staged = resolve_manifest_path(staging, entry.path);
    if (!staged) return Failure(std::move(staged.error()));
    auto target = resolve_manifest_path(install_dir, entry.path);
    if (!target) return Failure(std::move(target.error()));
    KELMORA_TRY_STATUS(replace_file(*staged, *target));
  }
  remove_swap_journal(install_dir);
  (void)platform::remove_tree(staging);
  return {};
}

}  // namespace kelmora
