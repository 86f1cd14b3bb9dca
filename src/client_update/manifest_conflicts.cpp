#include "client_update/manifest_conflicts.h"

#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "client_update/manifest_path.h"

namespace kelmora {

Result<void> check_manifest_paths(std::span<const ManifestFileEntry> files) {
  // Normalized path -> the entry's path as it stood. Keys are views of the
  // entries' paths; only paths written with "\" need a normalized copy.
  std::unordered_map<std::string_view, const std::string*> seen;
  std::vector<std::string_view> normalized;
  std::deque<std::string> rewritten;
  std::string scratch;
  seen.reserve(files.size());
  normalized.reserve(files.size());
  for (const auto& entry : files) {
    auto path = normalize_manifest_path(entry.path, scratch);
    if (!path) return Failure(std::move(path.error()));
    std::string_view key = *path;
    if (key.data() == scratch.data()) key = rewritten.emplace_back(scratch);
    auto [at, added] = seen.emplace(key, &entry.path);
    if (!added) return fail("Conflicting manifest file paths", *at->second + " and " + entry.path);
    normalized.push_back(key);
  }
  for (std::size_t i = 0; i < normalized.size(); ++i) {
    const std::string_view path = normalized[i];
    for (auto slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1)) {
      const auto folder = seen.find(path.substr(0, slash));
      if (folder != seen.end()) return fail("Conflicting manifest file paths", *folder->second + " and " + files[i].path);
    }
  }
  return {};
}

}  // namespace kelmora
