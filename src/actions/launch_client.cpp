#include <string>

#include "actions/client_actions.h"
#include "core/paths.h"
#include "environment/install_location.h"
#include "environment/launcher_config.h"
#include "environment/launcher_log.h"
#include "platform/detached_process.h"
#include "platform/filesystem.h"

namespace kelmora {

Result<void> launch_client() {
  auto config = load_launcher_config();
  if (!config) return Failure(std::move(config.error()));
  auto executable = resolve_client_executable(config->environment.client_executable, config->config_file);
  if (!executable) return Failure(std::move(executable.error()));
  const auto folder = parent_folder(*executable);
  if (!folder || folder->empty()) return fail("Client executable parent directory not found");

  append_log("launch client exe=" + platform::display_text(*executable));
  // The client reads its files relative to its own folder and gets no
  // arguments; it outlives the launcher.
  platform::DetachedLaunch launch;
  launch.program = *executable;
  launch.working_dir = *folder;
  auto pid = platform::spawn_detached(launch);
  if (!pid) return fail("Failed to start client", pid.error());
  append_log("launch client pid=" + std::to_string(*pid));
  return {};
}

}  // namespace kelmora
