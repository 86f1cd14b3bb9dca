/*
 * Checks manifest paths and turns them into paths under a root folder. normalize_manifest_path
 * makes "/" the only separator and then tests the path part by part; resolve_manifest_path joins
 * the result to the root. Since rooted paths and ".." parts are refused first, what gets appended
 * has no part that names a parent folder.
 */
#include "client_update/manifest_path.h"

#include <algorithm>

#include "platform/path_text.h"

namespace kelmora {
namespace {

bool valid_part(std::string_view part) {
  // A ":" could make a part name a drive ("C:") or, on NTFS, another stream of a file.
  return !part.empty() && part != "." && part != ".." && part.find(':') == std::string_view::npos;
}

}  // namespace

Result<std::string> normalize_manifest_path(std::string_view path) {
  std::string scratch;
  auto normalized = normalize_manifest_path(path, scratch);
  if (!normalized) return Failure(std::move(normalized.error()));
  // Copied because the view may point into the local scratch, which ends with this call.
  return std::string(*normalized);
}

Result<std::string_view> normalize_manifest_path(std::string_view path, std::string& scratch) {
  std::string_view normalized = path;
  if (path.find('\\') != std::string_view::npos) {
    scratch.assign(path);
    std::replace(scratch.begin(), scratch.end(), '\\', '/');
    normalized = scratch;
  }
  bool valid = !normalized.empty() && normalized.front() != '/' && normalized.find('\0') == std::string_view::npos;
  for (std::size_t start = 0; valid;) {
    const std::size_t slash = normalized.find('/', start);
    const std::size_t end = slash == std::string_view::npos ? normalized.size() : slash;
    valid = valid_part(normalized.substr(start, end - start));
    if (slash == std::string_view::npos) break;
    // After a trailing "/" start equals the size: "a/" gives start 2 and an empty last part, which
    // is refused.
    start = slash + 1;
  }
  if (!valid) return fail("Invalid manifest file path", path);
  return normalized;
}

Result<std::filesystem::path> resolve_manifest_path(const std::filesystem::path& root, std::string_view path) {
  auto normalized = normalize_manifest_path(path);
  if (!normalized) return Failure(std::move(normalized.error()));
  return join_manifest_path(root, *normalized);
}

std::filesystem::path join_manifest_path(const std::filesystem::path& root, std::string_view normalized) {
  // "/" separates folders on every platform's path type, and a valid path has
  // no root or drive part, so appending it whole appends its parts in order.
  return root / platform::path_from_utf8(normalized);
}

}  // namespace kelmora
