#include "platform/download_tools.h"

#include "platform/powershell_scripts.h"

namespace kelmora::platform {

std::vector<std::string> curl_download_arguments(std::string_view url, std::string destination) {
  return {"-fL", "--retry", "3", "--retry-delay", "2", "--connect-timeout", "20", "-o", std::move(destination),
          std::string(url)};
}

std::vector<std::string> wget_download_arguments(std::string_view url, std::string destination) {
  return {"-q", "--tries=4", "--waitretry=2", "--connect-timeout=20", "-O", std::move(destination), std::string(url)};
}

ToolCommand powershell_download_command(std::string_view url, const std::filesystem::path& destination) {
  return {std::string(kPowerShellProgram), powershell_command_arguments(powershell_download_script(url, destination))};
}

}  // namespace kelmora::platform
