#include "platform/download_tools.h"

#include "platform/process.h"

namespace kelmora::platform {

ToolCommand curl_download_command(std::string_view url, const std::filesystem::path& destination) {
  return {"curl.exe", curl_download_arguments(url, path_argument(destination))};
}

FallbackDownload fallback_download_command(std::string_view url, const std::filesystem::path& destination) {
  return {"PowerShell", "powershell", powershell_download_command(url, destination)};
}

}  // namespace kelmora::platform
