#pragma once

#include <filesystem>

#include "core/result.h"
#include "platform/file_lock.h"

namespace kelmora {

inline constexpr const char* kUpdateLockName = ".kelmora-lock";

// One client update at a time per launcher data folder, whichever window or
// CLI runs it: two interleaved updates corrupt the install folder. A second
// update fails at once rather than waiting on the first.
Result<platform::FileLock> lock_client_updates(const std::filesystem::path& data_dir);

}  // namespace kelmora
