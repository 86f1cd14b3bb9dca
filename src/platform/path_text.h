#pragma once

#include <filesystem>
#include <string_view>

namespace kelmora::platform {

// A path from UTF-8 text (configuration values, environment variables,
// manifest entries). std::filesystem::path(std::string) reads the ANSI code
// page on Windows, which garbles anything beyond ASCII.
std::filesystem::path path_from_utf8(std::string_view text);

// Whether ':' in a file name means more than the character: on Windows it
// makes drive-relative paths and alternate data streams; on POSIX it is
// ordinary.
bool colon_has_meaning_in_names();
// Whether names that differ only in letter case are one file (Windows).
bool names_ignore_case();

}  // namespace kelmora::platform
