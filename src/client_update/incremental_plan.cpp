#include <string>
#include <unordered_map>

#include "client_update/incremental_update.h"
#include "client_update/manifest_path.h"
#include "core/text.h"
#include "platform/filesystem.h"
#include "transfer/file_digest.h"

namespace kelmora {

Result<std::vector<ManifestFileEntry>> plan_incremental_update(const std::filesystem::path& install_dir,
                                                               std::span<const ManifestFileEntry> files,
                                                               const std::optional<InstalledManifest>& record) {
  std::unordered_map<std::string, const ManifestFileEntry*> hints;
  if (record) {
    hints.reserve(record->files_manifest.size());
    for (const auto& entry : record->files_manifest)
      if (auto path = normalize_manifest_path(entry.path)) hints[std::move(*path)] = &entry;
  }

  std::vector<ManifestFileEntry> plan;
  for (const auto& entry : files) {
    auto path = normalize_manifest_path(entry.path);
    if (!path) return Failure(std::move(path.error()));
    const auto local = join_manifest_path(install_dir, *path);
    auto status = platform::link_status(local);
    // Swapping a file in would move the player's whole folder aside.
    if (status && status->kind == platform::FileKind::Directory)
      return fail("Manifest file path names a folder of the client", entry.path);
    if (!status || status->kind != platform::FileKind::Regular) {
      plan.push_back(entry);
      continue;
    }
    if (status->size != entry.size) {
      plan.push_back(entry);
      continue;
    }
    const auto hint = hints.find(*path);
    if (hint != hints.end() && digests_match(hint->second->sha256, entry.sha256)) continue;
    auto digest = sha256_file(local);
    if (!digest) return Failure(std::move(digest.error()));
    if (!digests_match(*digest, entry.sha256)) plan.push_back(entry);
  }
  return plan;
}

void remove_obsolete_files(const std::filesystem::path& install_dir, const std::optional<InstalledManifest>& record,
                           std::span<const ManifestFileEntry> files) {
  if (!record || record->files_manifest.empty()) return;
  std::unordered_map<std::string, bool> current;
  current.reserve(files.size());
  for (const auto& entry : files)
    if (auto path = normalize_manifest_path(entry.path)) current.emplace(std::move(*path), true);
  for (const auto& entry : record->files_manifest) {
    auto path = normalize_manifest_path(entry.path);
    if (!path || current.contains(*path)) continue;
    (void)platform::remove_file(join_manifest_path(install_dir, *path));
  }
}

}  // namespace kelmora
