#include "client_update/manifest_conflicts.h"

#include <string>
#include <unordered_map>
#include <vector>

#include "client_update/manifest_path.h"

namespace kelmora {

Result<void> check_manifest_paths(std::span<const ManifestFileEntry> files) {
  // Normalized path -> the entry's path as it stood.
  std::unordered_map<std::string, const std::string*> seen;
  std::vector<std::string> normalized;
  seen.reserve(files.size());
  normalized.reserve(files.size());
  for (const auto& entry : files) {
    auto path = normalize_manifest_path(entry.path);
    if (!path) return Failure(std::move(path.error()));
    auto [at, added] = seen.emplace(*path, &entry.path);
    if (!added) return fail("Conflicting manifest file paths", *at->second + " and " + entry.path);
    normalized.push_back(std::move(*path));
  }
  for (std::size_t i = 0; i < normalized.size(); ++i) {
    const std::string& path = normalized[i];
    for (auto slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
      const auto folder = seen.find(path.substr(0, slash));
      if (folder != seen.end()) return fail("Conflicting manifest file paths", *folder->second + " and " + files[i].path);
    }
  }
  return {};
}

}  // namespace kelmora
