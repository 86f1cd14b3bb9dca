#pragma once

#include <filesystem>
#include <string_view>

#include "core/result.h"
#include "platform/download_tools.h"

namespace kelmora {

// Fetches a small file (a manifest) with curl, then with the platform's
// fallback tool (PowerShell on Windows, wget on Linux), each within the
// limits of system_download_limits(). A failed try leaves no file behind.
Result<void> download_with_system_tools(std::string_view url, const std::filesystem::path& destination);
Result<void> download_with_system_tools(std::string_view url, const std::filesystem::path& destination,
                                        const platform::DownloadLimits& limits);

// The default limits (64 MiB; 120 s per tool, 30 s without data). Tests
// shorten them with KELMORA_SYSTEM_DOWNLOAD_LIMITS="BYTES,OVERALL_S,STALL_S".
platform::DownloadLimits system_download_limits();

}  // namespace kelmora
