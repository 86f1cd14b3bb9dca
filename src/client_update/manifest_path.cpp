#include "client_update/manifest_path.h"

#include <algorithm>

namespace kelmora {
namespace {

bool valid_part(std::string_view part) {
  return !part.empty() && part != "." && part != ".." && part.find(':') == std::string_view::npos;
}

}  // namespace

Result<std::string> normalize_manifest_path(std::string_view path) {
  std::string normalized(path);
  std::replace(normalized.begin(), normalized.end(), '\\', '/');
  bool valid = !normalized.empty() && normalized.front() != '/' && normalized.find('\0') == std::string::npos;
  for (std::size_t start = 0; valid;) {
    const std::size_t slash = normalized.find('/', start);
    const std::size_t end = slash == std::string::npos ? normalized.size() : slash;
    valid = valid_part(std::string_view(normalized).substr(start, end - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  if (!valid) return fail("Invalid manifest file path", path);
  return normalized;
}

Result<std::filesystem::path> resolve_manifest_path(const std::filesystem::path& root, std::string_view path) {
  auto normalized = normalize_manifest_path(path);
  if (!normalized) return Failure(std::move(normalized.error()));
  std::filesystem::path local = root;
  std::string_view rest = *normalized;
  for (;;) {
    const std::size_t slash = rest.find('/');
    local /= std::filesystem::path(std::string(rest.substr(0, slash)));
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return local;
}

}  // namespace kelmora
