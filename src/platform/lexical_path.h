#pragma once

#include <filesystem>

namespace kelmora::platform {

// `path` with "." and ".." parts resolved on its text alone. Canonical paths
// on Windows carry the extended-length prefix (\\?\C:\..., \\?\UNC\...),
// which the standard library reads as folders and breaks; it is kept here.
std::filesystem::path lexically_normal_path(const std::filesystem::path& path);

}  // namespace kelmora::platform
