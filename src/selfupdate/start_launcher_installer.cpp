#include "selfupdate/start_launcher_installer.h"

#include <cstdlib>
#include <thread>

#include "core/hex_text.h"
#include "platform/installer_handoff.h"

namespace kelmora {

Result<void> start_launcher_installer(const std::filesystem::path& installer, const std::string& sha256,
                                      const std::filesystem::path& run_folder, const ProcessExit& process_exit) {
  // The script runs nothing without a digest to compare with.
  if (sha256.size() != 64 || !bytes_from_hex(sha256)) return fail("Failed to start launcher installer", "invalid SHA256 \"" + sha256 + "\"");
  auto started = platform::start_installer_handoff(installer, sha256, run_folder);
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
