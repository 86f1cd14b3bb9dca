#pragma once

#include <filesystem>

#include "core/result.h"

namespace kelmora::platform {

// Creates one folder that did not exist before, open to its owner only where
// the OS keeps modes. An existing entry of that name, even a folder, is an
// error: the caller owns what it creates and nothing else.
Result<void> create_new_directory(const std::filesystem::path& path);

}  // namespace kelmora::platform
