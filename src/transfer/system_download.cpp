#include "transfer/system_download.h"

#include <charconv>
#include <memory>
#include <string>

#include "core/paths.h"
#include "core/rate_floor.h"
#include "environment/launcher_log.h"
#include "platform/environment_variables.h"
#include "platform/filesystem.h"
#include "platform/process.h"

namespace kelmora {
namespace {

std::string too_large_text(std::uint64_t max_bytes) {
  return "Download exceeded the limit of " + std::to_string(max_bytes) + " bytes";
}

// Stops a tool once its file outgrows the cap (curl only refuses sizes it
// is told in advance, and an endless body announces none), or grows slower
// than the rate floor over a whole stall window (wget and PowerShell only
// bound each single wait, which a drip keeps short).
platform::CommandBounds tool_bounds(const std::filesystem::path& destination, const platform::DownloadLimits& limits) {
  platform::CommandBounds bounds;
  bounds.time_limit = limits.overall;
  auto floor = std::make_shared<RateFloor>(limits.stall, RateFloor::Clock::now());
  bounds.check = [&destination, max_bytes = limits.max_bytes, floor]() -> std::optional<std::string> {
    const auto status = platform::file_status(destination);
    const std::uint64_t size = status ? status->size : 0;
    if (size > max_bytes) return too_large_text(max_bytes);
    if (!floor->keeps_up(size, RateFloor::Clock::now())) return rate_floor_text(floor->window());
    return std::nullopt;
  };
  return bounds;
}

Result<void> fetch_with(platform::DownloadTool tool, const platform::ToolCommand& command,
                        const std::filesystem::path& destination, const platform::DownloadLimits& limits) {
  const auto bounds = tool_bounds(destination, limits);
  auto run = platform::run_hidden_command_output(command.program, command.arguments, bounds);
  Result<void> result;
  if (!run) {
    result = Failure(std::move(run.error()));
  } else if (!run->status.success()) {
    result = fail(platform::download_failure_text(tool, *run));
  } else if (const auto status = platform::file_status(destination); status && status->size > limits.max_bytes) {
    // Finished between two checks, but still too large.
    result = fail(too_large_text(limits.max_bytes));
  }
  // What a failed try wrote (a cut-off or endless body) must not stay on disk.
  if (!result) (void)platform::remove_file(destination);
  return result;
}

// A tool's share of the time: what is left before the deadline, to the
// nearest whole second (a tool's own limits take no fractions), none when
// less than half a second is left.
std::optional<platform::DownloadLimits> limits_for_tool(const platform::DownloadLimits& limits,
                                                         RateFloor::Clock::time_point deadline) {
  const auto seconds = std::chrono::round<std::chrono::seconds>(deadline - RateFloor::Clock::now());
  if (seconds.count() <= 0) return std::nullopt;
  platform::DownloadLimits tool = limits;
  tool.overall = seconds;
  return tool;
}

std::string out_of_time_text(const platform::DownloadLimits& limits) {
  return "not tried: the " + std::to_string(limits.overall.count()) + " s allowed ran out";
}

bool parse_number(std::string_view text, std::uint64_t& out) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

}  // namespace

platform::DownloadLimits system_download_limits(std::chrono::seconds overall) {
  platform::DownloadLimits limits;
  limits.overall = overall;
  const auto text = platform::environment_variable("KELMORA_SYSTEM_DOWNLOAD_LIMITS");
  if (!text) return limits;
  const std::string_view value(*text);
  const auto first = value.find(',');
  const auto second = first == std::string_view::npos ? first : value.find(',', first + 1);
  if (second == std::string_view::npos) return limits;
  std::uint64_t bytes = 0, overall_seconds = 0, stall = 0;
  if (!parse_number(value.substr(0, first), bytes) ||
      !parse_number(value.substr(first + 1, second - first - 1), overall_seconds) ||
      !parse_number(value.substr(second + 1), stall) || overall_seconds == 0 || stall == 0)
    return limits;
  return {bytes, std::chrono::seconds(overall_seconds), std::chrono::seconds(stall), std::nullopt};
}

platform::DownloadLimits manifest_check_limits(std::chrono::seconds time) {
  auto limits = system_download_limits(time);
  limits.deadline = RateFloor::Clock::now() + limits.overall;
  return limits;
}

Result<void> download_with_system_tools(std::string_view url, const std::filesystem::path& destination) {
  return download_with_system_tools(url, destination, system_download_limits(kClientManifestCheckTime));
}

Result<void> download_with_system_tools(std::string_view url, const std::filesystem::path& destination,
                                        const platform::DownloadLimits& limits) {
  if (const auto parent = parent_folder(destination); parent && !parent->empty()) {
    if (auto created = platform::create_directories(*parent); !created)
      return fail("Failed to create download directory", created.error());
  }

  // Both tools share one deadline: a server that never answers must not
  // hold the player for each tool in turn.
  const auto deadline = limits.deadline.value_or(RateFloor::Clock::now() + limits.overall);
  Result<void> curl_result = fail(out_of_time_text(limits));
  if (const auto tool_limits = limits_for_tool(limits, deadline)) {
    const auto curl = platform::curl_download_command(url, destination, *tool_limits);
    curl_result = fetch_with(platform::DownloadTool::Curl, curl, destination, *tool_limits);
    if (curl_result) return {};
  }

  const auto fallback = platform::fallback_download_command(url, destination, limits);
  log_failure("curl download failed, trying " + std::string(fallback.log_name) + " fallback", curl_result.error());
  Result<void> fallback_result = fail(out_of_time_text(limits));
  if (const auto tool_limits = limits_for_tool(limits, deadline)) {
    const auto command = platform::fallback_download_command(url, destination, *tool_limits);
    fallback_result = fetch_with(fallback.tool, command.command, destination, *tool_limits);
    if (fallback_result) return {};
  }

  std::string text = "curl: " + curl_result.error() + "; ";
  text.append(fallback.error_name).append(": ").append(fallback_result.error());
  return fail(std::move(text));
}

}  // namespace kelmora
