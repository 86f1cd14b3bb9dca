#pragma once

#include <filesystem>
#include <string_view>

#include "core/result.h"

namespace kelmora::platform {

// Creates a new file readable and writable by its owner only, from the first
// byte on, and writes `bytes` to disk. An existing file (or link) is never
// touched: that is an error. A failed write removes the new file.
Result<void> create_private_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace kelmora::platform
