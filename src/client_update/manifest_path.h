#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace kelmora {

// "\" becomes "/"; empty, rooted, NUL-bearing paths and paths with an empty,
// "." or ".." part or a ":" anywhere in a part fail with
// "Invalid manifest file path: " + the path as given.
Result<std::string> normalize_manifest_path(std::string_view path);
// The same without a copy when the path has no "\": the view is of `path`
// itself, or of `scratch` (valid until scratch changes).
Result<std::string_view> normalize_manifest_path(std::string_view path, std::string& scratch);

// `root` joined with the normalized path's parts, one by one.
Result<std::filesystem::path> resolve_manifest_path(const std::filesystem::path& root, std::string_view path);

// `root` joined with a path that normalize_manifest_path already accepted.
std::filesystem::path join_manifest_path(const std::filesystem::path& root, std::string_view normalized);

}  // namespace kelmora
