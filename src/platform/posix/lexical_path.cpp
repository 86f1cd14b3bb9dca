#include "platform/lexical_path.h"

namespace kelmora::platform {

std::filesystem::path lexically_normal_path(const std::filesystem::path& path) { return path.lexically_normal(); }

}  // namespace kelmora::platform
