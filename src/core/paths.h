#pragma once

#include <filesystem>
#include <optional>

namespace kelmora {

// The folder above `path`, or nothing for an empty path or a bare root.
// A relative path of one component has the empty path as its parent.
std::optional<std::filesystem::path> parent_folder(const std::filesystem::path& path);

// `path` with `suffix` added to its last component ("a/b" -> "a/b.x").
std::filesystem::path with_suffix(const std::filesystem::path& path, const std::filesystem::path& suffix);

// `path` without trailing separators (a bare root stays as it is).
std::filesystem::path without_trailing_separators(const std::filesystem::path& path);

}  // namespace kelmora
