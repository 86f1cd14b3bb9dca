#pragma once

#include <chrono>
#include <filesystem>
#include <functional>

#include "core/result.h"

namespace kelmora {

// How the launcher ends after handing over to its installer. Tests replace
// `exit_now`; by default the process ends at once with status 0, without
// closing the window or running any clean-up.
struct ProcessExit {
  std::function<void()> exit_now;
  std::chrono::milliseconds delay{250};
};

// Starts the detached hand-off script (the installer runs silently once the
// launcher has gone, then the launcher-update folder is removed) and a thread
// that ends the process `delay` later. Fails with "Failed to start launcher
// installer: " + the system error.
Result<void> start_launcher_installer(const std::filesystem::path& installer,
                                      const std::filesystem::path& launcher_update_folder,
                                      const ProcessExit& process_exit = {});

}  // namespace kelmora
