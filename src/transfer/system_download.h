#pragma once

#include <filesystem>
#include <string_view>

#include "core/result.h"

namespace kelmora {

// Fetches a small file (a manifest) with curl, then with the platform's
// fallback tool (PowerShell on Windows, wget on Linux).
Result<void> download_with_system_tools(std::string_view url, const std::filesystem::path& destination);

}  // namespace kelmora
