/*
 * Starts a detached PowerShell process that runs the hand-off script built from the installer
 * path, the sha256 text and the cleanup folder. Success means only that PowerShell started; what
 * the script does later is not reported here.
 */
#include "platform/installer_handoff.h"

#include "platform/detached_process.h"
#include "platform/installer_handoff_script.h"
#include "platform/powershell_scripts.h"

namespace kelmora::platform {

Result<void> start_installer_handoff(const std::filesystem::path& installer, const std::string& sha256,
                                     const std::filesystem::path& cleanup_folder) {
  DetachedLaunch launch;
  launch.program = std::string(kPowerShellProgram);
  launch.args = powershell_command_arguments(powershell_installer_handoff_script(installer, sha256, cleanup_folder));
  launch.hide_console = true;
  auto pid = spawn_detached(launch);
  if (!pid) return Failure(std::move(pid.error()));
  return {};
}

}  // namespace kelmora::platform
