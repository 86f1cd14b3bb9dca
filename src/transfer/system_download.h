#pragma once

#include <filesystem>
#include <string_view>

#include "core/result.h"
#include "platform/download_tools.h"

namespace kelmora {

// Fetches a small file (a manifest) with curl, then with the platform's
// fallback tool (PowerShell on Windows, wget on Linux), both within the
// limits: one deadline for the two, the size cap, and the rate floor over
// each stall window. A failed try leaves no file behind.
Result<void> download_with_system_tools(std::string_view url, const std::filesystem::path& destination);
Result<void> download_with_system_tools(std::string_view url, const std::filesystem::path& destination,
                                        const platform::DownloadLimits& limits);

// How long a manifest check may take in all, its manifest and signature and
// every tool included. The launcher's manifest is a few hundred bytes, and
// its check comes first: together the two stay within a minute.
inline constexpr std::chrono::seconds kClientManifestCheckTime{40};
inline constexpr std::chrono::seconds kLauncherManifestCheckTime{15};

// The default limits (64 MiB; `overall`, 30 s stall window). Tests set them
// with KELMORA_SYSTEM_DOWNLOAD_LIMITS="BYTES,OVERALL_S,STALL_S".
platform::DownloadLimits system_download_limits(std::chrono::seconds overall = kClientManifestCheckTime);

// The limits of one check: every download of it shares one deadline, the
// check's time from now.
platform::DownloadLimits manifest_check_limits(std::chrono::seconds time);

}  // namespace kelmora
