/*
 * Widens UTF-8 before building a path, because Windows would otherwise read narrow text in its
 * ANSI code page.
 */
#include "platform/path_text.h"

#include "platform/win32/wide_text.h"

namespace kelmora::platform {

std::filesystem::path path_from_utf8(std::string_view text) { return std::filesystem::path(win32::widen(text)); }

bool colon_has_meaning_in_names() { return true; }
bool names_ignore_case() { return true; }

}  // namespace kelmora::platform
