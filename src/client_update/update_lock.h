#pragma once

#include <filesystem>
#include <optional>

#include "core/result.h"
#include "platform/file_lock.h"

namespace kelmora {

inline constexpr const char* kUpdateLockName = ".kelmora-lock";

// One client update at a time per launcher data folder, whichever window or
// CLI runs it: two interleaved updates corrupt the install folder. A second
// update fails at once rather than waiting on the first.
Result<platform::FileLock> lock_client_updates(const std::filesystem::path& data_dir);

// Held while the client is started: refused while an update holds the lock
// or a file-by-file batch is still to be finished or undone, as the client
// on disk may then be part old and part new.
Result<std::optional<platform::FileLock>> hold_client_for_launch(const std::filesystem::path& install_dir);

}  // namespace kelmora
