#include "platform/download_tools.h"

#include "core/rate_floor.h"
#include "platform/powershell_scripts.h"

namespace kelmora::platform {
namespace {

std::string seconds_text(std::chrono::seconds value) { return std::to_string(value.count()); }

// The lines of a tool's output; "\r" ends a line too (curl redraws its
// progress meter with it).
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = text.find_first_of("\r\n", start);
    const std::size_t stop = end == std::string_view::npos ? text.size() : end;
    if (stop > start) lines.push_back(text.substr(start, stop - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return lines;
}

std::string curl_error_lines(std::string_view err) {
  std::string kept;
  for (const auto line : lines_of(err)) {
    if (!line.starts_with("curl: ")) continue;
    if (!kept.empty()) kept += " | ";
    kept += line;
  }
  return kept;
}

// PowerShell follows its message with "At line:N char:M" and the script
// excerpt; the script is ours and adds nothing for the player.
std::string powershell_message(std::string_view err) {
  std::string kept;
  for (const auto line : lines_of(err)) {
    if (line.starts_with("At line:")) break;
    if (!kept.empty()) kept += ' ';
    kept += line;
  }
  return kept;
}

}  // namespace

std::vector<std::string> curl_download_arguments(std::string_view url, std::string destination,
                                                 const DownloadLimits& limits) {
  return {"-fL", "--retry", "3", "--retry-delay", "2", "--connect-timeout", "20",
          // The bounds: the whole run's time, under the rate floor for the
          // stall time, a size announced above the cap.
          "--max-time", seconds_text(limits.overall), "--speed-limit", std::to_string(kRateFloorBytesPerSecond),
          "--speed-time", seconds_text(limits.stall),
          "--max-filesize", std::to_string(limits.max_bytes),
          "-o", std::move(destination), std::string(url)};
}

std::vector<std::string> wget_download_arguments(std::string_view url, std::string destination,
                                                 const DownloadLimits& limits) {
  return {"-q", "--tries=4", "--waitretry=2", "--connect-timeout=20", "--read-timeout=" + seconds_text(limits.stall),
          "-O", std::move(destination), std::string(url)};
}

ToolCommand powershell_download_command(std::string_view url, const std::filesystem::path& destination,
                                        const DownloadLimits& limits) {
  return {std::string(kPowerShellProgram),
          powershell_command_arguments(powershell_download_script(url, destination, limits.stall))};
}

std::string download_failure_text(DownloadTool tool, const CommandRun& run) {
  switch (tool) {
    case DownloadTool::Curl: return command_failure_text(curl_error_lines(run.err), run.out, run.status);
    case DownloadTool::PowerShell: return command_failure_text(powershell_message(run.err), run.out, run.status);
    case DownloadTool::Wget: break;
  }
  return command_failure_text(run.err, run.out, run.status);
}

}  // namespace kelmora::platform
