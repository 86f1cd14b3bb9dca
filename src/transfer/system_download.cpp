#include "transfer/system_download.h"

#include <string>

#include "core/paths.h"
#include "environment/launcher_log.h"
#include "platform/download_tools.h"
#include "platform/filesystem.h"
#include "platform/process.h"

namespace kelmora {

Result<void> download_with_system_tools(std::string_view url, const std::filesystem::path& destination) {
  if (const auto parent = parent_folder(destination); parent && !parent->empty()) {
    if (auto created = platform::create_directories(*parent); !created)
      return fail("Failed to create download directory", created.error());
  }

  const auto curl = platform::curl_download_command(url, destination);
  auto curl_result = platform::run_hidden_command(curl.program, curl.arguments);
  if (curl_result) return {};

  const auto fallback = platform::fallback_download_command(url, destination);
  log_failure("curl download failed, trying " + std::string(fallback.log_name) + " fallback", curl_result.error());
  auto fallback_result = platform::run_hidden_command(fallback.command.program, fallback.command.arguments);
  if (fallback_result) return {};

  std::string text = "curl: " + curl_result.error() + "; ";
  text.append(fallback.error_name).append(": ").append(fallback_result.error());
  return fail(std::move(text));
}

}  // namespace kelmora
