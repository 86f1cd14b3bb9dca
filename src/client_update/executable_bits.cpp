/*
 * Walks the release's file list and marks the flagged files on disk; a failed one does not stop
 * the rest.
 */
#include "client_update/executable_bits.h"

#include <string>

#include "client_update/manifest_path.h"
#include "environment/launcher_log.h"
#include "platform/filesystem.h"

namespace kelmora {

void apply_executable_bits(const std::filesystem::path& install_dir, std::span<const ManifestFileEntry> files) {
  std::string scratch;
  for (const auto& file : files) {
    if (!file.executable) continue;
    // The result may be a view into scratch, so it is used before the next turn overwrites that
    // buffer.
    auto path = normalize_manifest_path(file.path, scratch);
    if (!path) continue;  // the whole list was checked before any road ran
    if (auto marked = platform::mark_release_executable(join_manifest_path(install_dir, *path)); !marked)
      log_failure("execute bit not set on " + std::string(*path), marked.error());
  }
}

}  // namespace kelmora
