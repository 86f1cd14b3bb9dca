#include "client_update/update_folder.h"

#include "client_update/incremental_update.h"
#include "client_update/package_install.h"
#include <string>

#include "platform/filesystem.h"

namespace kelmora {

void clean_update_folder(const std::filesystem::path& update_dir, PartialPackage partial) {
  (void)platform::remove_file(update_dir / (std::string(kPackageResumeRecordName) + ".kelmora-update"));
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
