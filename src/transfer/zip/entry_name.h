#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kelmora::zip {

// Names stored without the UTF-8 flag are code page 437 (the ZIP default).
std::string cp437_to_utf8(std::string_view bytes);

// The relative path an entry may be written to, or nothing when its name is
// unsafe: a NUL anywhere, a root, drive, UNC or device prefix, or ".." parts
// that climb above the top at any point. "/" and "\" both separate parts and
// "." parts are dropped. A name that comes down to no part at all (the top
// itself) has no path either.
std::optional<std::filesystem::path> safe_relative_path(std::string_view name);

// Folder entries end with a separator.
bool names_directory(std::string_view name);

}  // namespace kelmora::zip
