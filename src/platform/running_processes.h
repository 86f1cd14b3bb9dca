#pragma once

#include <filesystem>
#include <string>

#include "core/result.h"

namespace kelmora::platform {

// Forcibly stops every process started from exactly `executable`, then waits
// 900 ms so the system lets go of its files (on Linux only when one was
// stopped). Processes whose executable
// cannot be read are never matched; errors stopping one are ignored.
Result<void> stop_processes_running(const std::filesystem::path& executable);

// The Windows way of doing the same: one PowerShell command line that lists
// processes through CIM, compares full paths ignoring case and stops them.
std::string stop_processes_script(const std::filesystem::path& executable);

}  // namespace kelmora::platform
