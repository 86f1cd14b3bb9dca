#pragma once

#include "core/progress.h"
#include "core/result.h"
#include "selfupdate/launcher_update_result.h"

namespace kelmora {

// Body of the update_launcher command.
Result<LauncherUpdateResult> update_launcher(const ProgressSink& progress);

}  // namespace kelmora
