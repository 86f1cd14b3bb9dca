#include "client_update/client_swap.h"

#include "client_update/retry_file_operation.h"
#include "core/paths.h"
#include "environment/launcher_log.h"
#include "platform/failpoint.h"
#include "platform/filesystem.h"
#include "transfer/package_extraction.h"

namespace kelmora {
namespace {

namespace fs = std::filesystem;

fs::path half_copy_path(const fs::path& install_dir) {
  return with_suffix(without_trailing_separators(install_dir), ".kelmora-update");
}

// A rename cannot cross drives; then the copy is made beside the install
// folder and renamed in, so the folder is never seen half copied.
Result<void> move_in(const fs::path& package_root, const fs::path& install_dir) {
  auto renamed = platform::rename_path(package_root, install_dir);
  if (renamed) return {};
  log_failure("rename failed, copying extracted item instead", renamed.error());
  const fs::path copy = half_copy_path(install_dir);
  (void)platform::remove_tree(copy);
  auto copied = copy_item_recursively(package_root, copy);
  if (copied) copied = platform::rename_path(copy, install_dir);
  if (!copied) {
    (void)platform::remove_tree(copy);
    return fail("Failed to move extracted item: " + renamed.error() + ". Copy fallback failed: " + copied.error());
  }
  (void)platform::remove_tree(package_root);
  return {};
}

}  // namespace

fs::path client_set_aside_path(const fs::path& install_dir) {
  return with_suffix(without_trailing_separators(install_dir), ".kelmora-backup");
}

Result<void> swap_in_client(const fs::path& package_root, const fs::path& install_dir) {
  const fs::path aside = client_set_aside_path(install_dir);
  const bool had_old = platform::path_exists(install_dir);
  if (had_old) {
    if (platform::path_exists(aside))
      KELMORA_TRY_STATUS(retry_file_operation("Failed to remove existing destination",
                                              [&] { return platform::remove_tree(aside); }));
    KELMORA_TRY_STATUS(failpoint("before-old-moved-aside"));
    // A running client keeps its files locked for a moment after it exits.
    KELMORA_TRY_STATUS(retry_file_operation("Failed to remove existing destination",
                                            [&] { return platform::rename_path(install_dir, aside); }));
  }
  // From here on any failure brings the old client back before answering.
  auto moved = had_old ? failpoint("after-old-moved-aside") : Result<void>{};
  if (moved) moved = failpoint("before-new-moved-in");
  if (moved) moved = move_in(package_root, install_dir);
  if (!moved) {
    if (!had_old) return moved;
    auto restored = retry_file_operation("Failed to restore old client",
                                         [&] { return platform::rename_path(aside, install_dir); });
    if (!restored) return fail(moved.error() + ". " + restored.error());
    return moved;
  }
  return failpoint("after-new-moved-in");
}

void finish_client_swap(const fs::path& install_dir) {
  if (!failpoint("before-old-removed")) return;
  // What cannot go now goes at the start of the next run.
  (void)platform::remove_tree(client_set_aside_path(install_dir));
}

Result<void> recover_client_swap(const fs::path& install_dir) {
  (void)platform::remove_tree(half_copy_path(install_dir));
  const fs::path aside = client_set_aside_path(install_dir);
  if (!platform::path_exists(aside)) return {};
  if (!platform::path_exists(install_dir)) {
    append_log("restoring client set aside by an interrupted update: " + platform::display_text(aside));
    return retry_file_operation("Failed to restore old client",
                                [&] { return platform::rename_path(aside, install_dir); });
  }
  // The new client made it in whole (a folder rename is all or nothing).
  (void)platform::remove_tree(aside);
  return {};
}

}  // namespace kelmora
