#include "selfupdate/start_launcher_installer.h"

#include <cstdlib>
#include <thread>

#include "platform/installer_handoff.h"

namespace kelmora {

Result<void> start_launcher_installer(const std::filesystem::path& installer,
                                      const std::filesystem::path& launcher_update_folder,
                                      const ProcessExit& process_exit) {
  auto started = platform::start_installer_handoff(installer, launcher_update_folder);
  if (!started) return fail("Failed to start launcher installer", started.error());

  // The script waits 900 ms for the launcher's files to be free; end well before.
  std::thread([process_exit] {
    std::this_thread::sleep_for(process_exit.delay);
    if (process_exit.exit_now) process_exit.exit_now();
    else std::_Exit(0);
  }).detach();
  return {};
}

}  // namespace kelmora
