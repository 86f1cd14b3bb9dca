/*
 * Builds the curl and wget command lines for downloading a URL to a file. The destination becomes
 * argument text, the caller's limits go to the argument builders, and nothing is run here.
 */
#include "platform/download_tools.h"

#include "platform/process.h"

namespace kelmora::platform {

ToolCommand curl_download_command(std::string_view url, const std::filesystem::path& destination,
                                  const DownloadLimits& limits) {
  return {"curl", curl_download_arguments(url, path_argument(destination), limits)};
}

FallbackDownload fallback_download_command(std::string_view url, const std::filesystem::path& destination,
                                           const DownloadLimits& limits) {
  return {"wget", "wget", DownloadTool::Wget, {"wget", wget_download_arguments(url, path_argument(destination), limits)}};
}

}  // namespace kelmora::platform
