#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "core/result.h"

namespace kelmora {

// How the launcher ends after handing over to its installer. Tests replace
// `exit_now`; by default the process ends at once with status 0, without
// closing the window or running any clean-up.
struct ProcessExit {
  std::function<void()> exit_now;
  std::chrono::milliseconds delay{250};
};

// Starts the detached hand-off script (once the launcher has gone it checks
// the installer's SHA-256 again, runs it silently only on a match, then
// removes the run's folder) and a thread that ends the process `delay`
// later. Fails with "Failed to start launcher installer: " + the system
// error, or the cause when `sha256` is not 64 hex digits.
Result<void> start_launcher_installer(const std::filesystem::path& installer, const std::string& sha256,
                                      const std::filesystem::path& run_folder,
                                      const ProcessExit& process_exit = {});

}  // namespace kelmora
