#include "platform/path_text.h"

#include <string>

namespace kelmora::platform {

std::filesystem::path path_from_utf8(std::string_view text) { return std::filesystem::path(std::string(text)); }

bool colon_has_meaning_in_names() { return false; }
bool names_ignore_case() { return false; }

}  // namespace kelmora::platform
