#include "client_update/update_folder.h"

#include "client_update/incremental_update.h"
#include "client_update/manifest_files.h"
#include "client_update/package_install.h"
#include "client_update/swap_journal.h"
#include "client_update/update_lock.h"
#include "core/paths.h"
#include "platform/filesystem.h"

namespace kelmora {

void clean_update_folder(const std::filesystem::path& update_dir, PartialPackage partial) {
  // A record write cut short leaves its partial copy.
  (void)platform::remove_file(with_suffix(update_dir / kPackageResumeRecordName, ".kelmora-update"));
  if (partial == PartialPackage::Discard || !platform::path_exists(update_dir / kPackageResumeRecordName))
    discard_partial_package(update_dir);
  (void)platform::remove_file(update_dir / kReleaseManifestName);
  (void)platform::remove_tree(update_dir / kPackageStagingName);
  (void)platform::remove_tree(update_dir / kFileStagingName);
}

Result<void> check_own_files(const std::filesystem::path& install_dir, const std::filesystem::path& data_dir) {
  const std::filesystem::path update_dir = data_dir / "update";
  for (const auto& path : {install_dir / kInstalledManifestName, install_dir / kSwapJournalName,
                           data_dir / kUpdateLockName, data_dir / "launcher.log", update_dir / kPackageFileName,
                           update_dir / kPackageResumeRecordName, update_dir / kReleaseManifestName}) {
    auto status = platform::link_status(path);
    if (!status || status->kind == platform::FileKind::Regular) continue;
    if (status->kind == platform::FileKind::Symlink) {
      (void)platform::remove_file(path);
      continue;
    }
    if (status->kind == platform::FileKind::Other)
      return fail("Um arquivo especial (FIFO ou dispositivo) ocupa o lugar de um arquivo do launcher",
                  platform::display_text(path));
  }
  return {};
}

void discard_partial_package(const std::filesystem::path& update_dir) {
  (void)platform::remove_file(update_dir / kPackageFileName);
  (void)platform::remove_file(update_dir / kPackageResumeRecordName);
}

}  // namespace kelmora
