#include "platform/installer_handoff.h"

#include <cctype>
#include <system_error>

#include "platform/detached_process.h"
#include "platform/installer_handoff_script.h"

namespace kelmora::platform {

Result<void> start_installer_handoff(const std::filesystem::path& installer, const std::string& sha256,
                                     const std::filesystem::path& cleanup_folder) {
  // Absolute paths, so the shell never looks the installer up in PATH.
  auto absolute = [](const std::filesystem::path& path) {
    std::error_code ec;
    auto full = std::filesystem::absolute(path, ec);
    if (ec || full.empty()) full = std::filesystem::path(".") / path;
    return full.string();
  };
  DetachedLaunch launch;
  launch.program = "/bin/sh";
  // The paths and the digest travel as "$1" to "$3"; the script text never
  // holds them.
  std::string digest = sha256;
  for (char& c : digest) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  launch.args = {"-c", std::string(kPosixInstallerHandoffScript), "kelmora-installer-handoff",
                 absolute(installer), absolute(cleanup_folder), digest};
  launch.hide_console = true;
  auto pid = spawn_detached(launch);
  if (!pid) return Failure(std::move(pid.error()));
  return {};
}

}  // namespace kelmora::platform
