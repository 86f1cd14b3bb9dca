#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>

#include "client_update/incremental_update.h"
#include "client_update/manifest_path.h"
#include "client_update/swap_journal.h"
#include "core/text.h"
#include "platform/filesystem.h"
#include "transfer/file_digest.h"

namespace kelmora {
namespace {

// Entries by normalized path. Keys are views of the entries' own paths; only
// a path written with "\" needs a normalized copy, kept in `rewritten`.
class PathIndex {
 public:
  void reserve(std::size_t count) { entries_.reserve(count); }
  // A later entry for the same path replaces an earlier one.
  void add(const ManifestFileEntry& entry) {
    auto path = normalize_manifest_path(entry.path, scratch_);
    if (!path) return;
    std::string_view key = *path;
    if (key.data() == scratch_.data()) key = rewritten_.emplace_back(scratch_);
    entries_.insert_or_assign(key, &entry);
  }
  const ManifestFileEntry* find(std::string_view normalized) const {
    const auto found = entries_.find(normalized);
    return found == entries_.end() ? nullptr : found->second;
  }

 private:
  std::unordered_map<std::string_view, const ManifestFileEntry*> entries_;
  std::deque<std::string> rewritten_;
  std::string scratch_;
};

}  // namespace

Result<std::vector<ManifestFileEntry>> plan_incremental_update(const std::filesystem::path& install_dir,
                                                               std::span<const ManifestFileEntry> files,
                                                               const std::optional<InstalledManifest>& record,
                                                               const PlanProgress& checked) {
  PathIndex hints;
  if (record) {
    hints.reserve(record->files_manifest.size());
    for (const auto& entry : record->files_manifest) hints.add(entry);
  }

  std::vector<ManifestFileEntry> plan;
  std::string scratch;
  std::size_t done = 0;
  std::uint64_t done_bytes = 0;
  for (const auto& entry : files) {
    if (checked) checked(done, done_bytes);
    ++done;
    done_bytes = saturating_add(done_bytes, entry.size);
    auto path = normalize_manifest_path(entry.path, scratch);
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
    const ManifestFileEntry* hint = hints.find(*path);
    if (hint && digests_match(hint->sha256, entry.sha256)) continue;
    auto digest = sha256_file(local);
    if (!digest) return Failure(std::move(digest.error()));
    if (!digests_match(*digest, entry.sha256)) plan.push_back(entry);
  }
  if (checked) checked(done, done_bytes);
  return plan;
}

void remove_obsolete_files(const std::filesystem::path& install_dir, const std::optional<InstalledManifest>& record,
                           std::span<const ManifestFileEntry> files) {
  if (!record || record->files_manifest.empty()) return;
  PathIndex current;
  current.reserve(files.size());
  for (const auto& entry : files) current.add(entry);
  std::string scratch;
  for (const auto& entry : record->files_manifest) {
    auto path = normalize_manifest_path(entry.path, scratch);
    if (!path || current.find(*path)) continue;
    if (platform::remove_file(join_manifest_path(install_dir, *path))) remove_emptied_folders(install_dir, *path);
  }
}

}  // namespace kelmora
