/*
 * Tells a foreign folder by two signs: no installed record, and at least one entry.
 */
#include "client_update/foreign_content.h"

#include "client_update/manifest_types.h"
#include "platform/filesystem.h"

namespace kelmora {

bool holds_foreign_content(const std::filesystem::path& install_dir) {
  if (platform::path_exists(install_dir / kInstalledManifestName)) return false;
  // A failed listing answers false, as an empty folder does.
  auto entries = platform::list_directory(install_dir);
  return entries && !entries->empty();
}

}  // namespace kelmora
