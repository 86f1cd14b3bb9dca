#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// The external programs that fetch small files, and their exact command lines.
namespace kelmora::platform {

struct ToolCommand {
  std::string program;
  std::vector<std::string> arguments;
};

// The second tool tried when curl fails, with the names it goes by in the log
// line ("trying <log_name> fallback") and in the combined error ("<error_name>: ...").
struct FallbackDownload {
  std::string_view log_name;
  std::string_view error_name;
  ToolCommand command;
};

// This OS's curl download ("curl.exe" on Windows, "curl" elsewhere).
ToolCommand curl_download_command(std::string_view url, const std::filesystem::path& destination);
// This OS's fallback: PowerShell Invoke-WebRequest on Windows, wget elsewhere.
FallbackDownload fallback_download_command(std::string_view url, const std::filesystem::path& destination);

// The command lines themselves, for every OS. `destination` is already in
// program-argument form (path_argument).
// Fail on HTTP errors, follow redirects, 3 retries 2 s apart, 20 s to connect.
std::vector<std::string> curl_download_arguments(std::string_view url, std::string destination);
// wget with the same limits: 4 tries in all, 2 s between them, 20 s to connect.
std::vector<std::string> wget_download_arguments(std::string_view url, std::string destination);
ToolCommand powershell_download_command(std::string_view url, const std::filesystem::path& destination);

}  // namespace kelmora::platform
