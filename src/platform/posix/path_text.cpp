#include "platform/path_text.h"

#include <string>

namespace kelmora::platform {

std::filesystem::path path_from_utf8(std::string_view text) { return std::filesystem::path(std::string(text)); }

}  // namespace kelmora::platform
