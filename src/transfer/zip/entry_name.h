#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kelmora::zip {

// Names stored without the UTF-8 flag are code page 437 (the ZIP default).
std::string cp437_to_utf8(std::string_view bytes);

// How the target system reads names: Windows gives ':' a meaning (a drive
// prefix, an alternate data stream); POSIX treats it as any other character.
enum class NameRules { Posix, Windows };
NameRules host_name_rules();

// The relative path an entry may be written to, or why it may not be: a NUL
// anywhere, a root, UNC or device prefix, a drive prefix ("C:") under any
// rules, a ':' in a part under Windows rules, or ".." parts that climb above the top at any
// point. "/" and "\" both separate parts and "." parts are dropped. A name
// that comes down to no part at all (the top itself) has no path either.
std::expected<std::filesystem::path, std::string> safe_relative_path(std::string_view name,
                                                                     NameRules rules = host_name_rules());

// Folder entries end with a separator.
bool names_directory(std::string_view name);

}  // namespace kelmora::zip
