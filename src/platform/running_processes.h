#pragma once

#include <cstddef>
#include <filesystem>

#include "core/result.h"

namespace kelmora::platform {

// Forcibly stops every process started from exactly `executable` (full paths
// compared; ignoring letter case on Windows) and answers how many were
// stopped. Processes whose executable cannot be read are never matched;
// errors stopping one are ignored. It does not wait for their files to be
// let go: that is the caller's pause.
Result<std::size_t> stop_processes_running(const std::filesystem::path& executable);

}  // namespace kelmora::platform
