#pragma once

#include <filesystem>

#include "core/result.h"

namespace kelmora::platform {

// Starts, detached and without a window, the script that outlives the
// launcher: it waits 900 ms, runs `installer` with "/S" and waits for it,
// waits 2 s more, then removes `cleanup_folder` with its content. Answers as
// soon as the script is started; a failure is an OS error text.
Result<void> start_installer_handoff(const std::filesystem::path& installer,
                                     const std::filesystem::path& cleanup_folder);

}  // namespace kelmora::platform
