#include "client_update/update_folder.h"

#include "client_update/incremental_update.h"
#include "client_update/package_install.h"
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

void discard_partial_package(const std::filesystem::path& update_dir) {
  (void)platform::remove_file(update_dir / kPackageFileName);
  (void)platform::remove_file(update_dir / kPackageResumeRecordName);
}

}  // namespace kelmora
