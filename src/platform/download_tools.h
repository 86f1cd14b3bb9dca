#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"

// The external programs that fetch small files, and their exact command lines.
namespace kelmora::platform {

struct ToolCommand {
  std::string program;
  std::vector<std::string> arguments;
};

enum class DownloadTool { Curl, Wget, PowerShell };

// The second tool tried when curl fails, with the names it goes by in the log
// line ("trying <log_name> fallback") and in the combined error ("<error_name>: ...").
struct FallbackDownload {
  std::string_view log_name;
  std::string_view error_name;
  DownloadTool tool;
  ToolCommand command;
};

// What one tool may spend on a small file: a server that sends without end,
// or never sends, must not fill the disk or hold the update forever.
struct DownloadLimits {
  std::uint64_t max_bytes = 64ull * 1024 * 1024;
  // The whole download, every tool's run and retries included.
  std::chrono::seconds overall{40};
  // The longest wait for data, and the window over which data must come at
  // the rate floor (kRateFloorBytesPerSecond) or better.
  std::chrono::seconds stall{30};
  // When set, the end that several downloads share (a manifest and its
  // signature), in place of `overall` from the start of each.
  std::optional<std::chrono::steady_clock::time_point> deadline;
};

// This OS's curl download ("curl.exe" on Windows, "curl" elsewhere).
ToolCommand curl_download_command(std::string_view url, const std::filesystem::path& destination,
                                  const DownloadLimits& limits);
// This OS's fallback: PowerShell Invoke-WebRequest on Windows, wget elsewhere.
FallbackDownload fallback_download_command(std::string_view url, const std::filesystem::path& destination,
                                           const DownloadLimits& limits);

// The command lines themselves, for every OS. `destination` is already in
// program-argument form (path_argument).
// Fail on HTTP errors, follow redirects, 3 retries 2 s apart, 20 s to connect;
// then the limits: the time of the run, the rate floor over the stall time,
// the size when announced.
std::vector<std::string> curl_download_arguments(std::string_view url, std::string destination,
                                                 const DownloadLimits& limits);
// wget with the same limits: 4 tries in all, 2 s between them, 20 s to
// connect, the stall as its read time-out.
std::vector<std::string> wget_download_arguments(std::string_view url, std::string destination,
                                                 const DownloadLimits& limits);
ToolCommand powershell_download_command(std::string_view url, const std::filesystem::path& destination,
                                        const DownloadLimits& limits);

// The error text of a tool that ended with a failure status, as
// run_hidden_command words it, but without the tool's chatter: curl keeps
// only its own "curl: ..." lines (not its progress table) and PowerShell its
// message without the script position that follows it.
std::string download_failure_text(DownloadTool tool, const CommandRun& run);

}  // namespace kelmora::platform
