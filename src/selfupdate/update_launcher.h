#pragma once

#include <string>
#include <string_view>

#include "core/progress.h"
#include "core/result.h"
#include "selfupdate/launcher_update_result.h"
#include "selfupdate/start_launcher_installer.h"

namespace kelmora {

// This launcher's own version.
inline constexpr std::string_view kLauncherVersion = KELMORA_VERSION;

// Held while a self-update runs, in the launcher data folder.
inline constexpr std::string_view kLauncherUpdateLockName = ".kelmora-launcher-update.lock";

// What tests change about a run; the defaults are the launcher's own.
struct LauncherUpdateOptions {
  std::string own_version{kLauncherVersion};
  ProcessExit process_exit;
};

// Body of the update_launcher command.
Result<LauncherUpdateResult> update_launcher(const ProgressSink& progress);
Result<LauncherUpdateResult> update_launcher(const ProgressSink& progress, const LauncherUpdateOptions& options);

}  // namespace kelmora
