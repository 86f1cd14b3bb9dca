#include <string>

#include "actions/client_actions.h"
#include "client_update/update_lock.h"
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
  auto install_dir = client_install_dir();
  if (!install_dir) return Failure(std::move(install_dir.error()));
  // Held until the client has started, so no update begins under it. Asked
  // first: a swap cut short may have the executable aside, and the player's
  // way out is an update, not a missing file.
  auto guard = hold_client_for_launch(*install_dir);
  if (!guard) return Failure(std::move(guard.error()));

  auto executable = resolve_client_executable(config->environment.client_executable, config->config_file);
  if (!executable) return Failure(std::move(executable.error()));
  const auto folder = parent_folder(*executable);
  if (!folder || folder->empty()) return fail("Client executable parent directory not found");

  append_log("launch client exe=" + platform::display_text(*executable));
  // The client reads its files relative to its own folder and gets no
  // arguments; it outlives the launcher.
  // Installed files carry no execute bit on POSIX; a failure here shows up
  // as the start failure below.
  (void)platform::make_executable(*executable);
  platform::DetachedLaunch launch;
  launch.program = *executable;
  launch.working_dir = *folder;
  auto pid = platform::spawn_detached(launch);
  if (!pid) return fail("Failed to start client", pid.error());
  append_log("launch client pid=" + std::to_string(*pid));
  return {};
}

}  // namespace kelmora
