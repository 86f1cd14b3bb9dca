/*
 * Finds entries that cannot exist side by side, in two passes over the file list. The first
 * normalizes every path and puts it in a hash map, where a second entry with the same key is a
 * conflict. The second looks up the parent folders of each path in that finished map, so a folder
 * clash is found whichever entry comes first.
 */
#include "client_update/manifest_conflicts.h"

#include <algorithm>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "client_update/manifest_path.h"
#include "platform/path_text.h"

namespace kelmora {
namespace {

bool has_upper(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

}  // namespace

LetterCase host_letter_case() { return platform::names_ignore_case() ? LetterCase::Folded : LetterCase::Distinct; }

Result<void> check_manifest_paths(std::span<const ManifestFileEntry> files, LetterCase letter_case) {
  // Normalized path -> the entry's path as it stood. Keys are views of the
  // entries' paths; only paths written with "\" need a normalized copy.
  std::unordered_map<std::string_view, const std::string*> seen;
  std::vector<std::string_view> normalized;
  // A deque never moves its strings as it grows at the end, so the views of them in seen and
  // normalized stay valid.
  std::deque<std::string> rewritten;
  std::string scratch;
  seen.reserve(files.size());
  normalized.reserve(files.size());
  for (const auto& entry : files) {
    auto path = normalize_manifest_path(entry.path, scratch);
    if (!path) return Failure(std::move(path.error()));
    std::string_view key = *path;
    if (letter_case == LetterCase::Folded && has_upper(key)) {
      std::string lowered(key);
      for (char& c : lowered)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      key = rewritten.emplace_back(std::move(lowered));
    } else if (key.data() == scratch.data()) {
      // The key still points into scratch, which the next path written with "\" overwrites.
      key = rewritten.emplace_back(scratch);
    }
    auto [at, added] = seen.emplace(key, &entry.path);
    if (!added) return fail("Conflicting manifest file paths", *at->second + " and " + entry.path);
    normalized.push_back(key);
  }
  for (std::size_t i = 0; i < normalized.size(); ++i) {
    const std::string_view path = normalized[i];
    // For "a/b/c.txt" this looks up "a", then "a/b", but not the whole path, which would find the
    // entry itself.
    for (auto slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1)) {
      const auto folder = seen.find(path.substr(0, slash));
      if (folder != seen.end()) return fail("Conflicting manifest file paths", *folder->second + " and " + files[i].path);
    }
  }
  return {};
}

}  // namespace kelmora
