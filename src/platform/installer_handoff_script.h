#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace kelmora::platform {

// The PowerShell script given to powershell.exe -Command on Windows; both
// paths are written as single-quoted literals.
std::string powershell_installer_handoff_script(const std::filesystem::path& installer,
                                                const std::filesystem::path& cleanup_folder);

// The /bin/sh script of the same steps elsewhere; the installer is "$1" and
// the folder to remove "$2". By 900 ms the launcher has ended. A downloaded
// file carries no execute bit, so the installer gets one before it runs.
inline constexpr std::string_view kPosixInstallerHandoffScript =
    "sleep 0.9\n"
    "chmod u+x -- \"$1\" 2>/dev/null\n"
    "\"$1\" /S\n"
    "sleep 2\n"
    "if [ -d \"$2\" ]; then rm -rf -- \"$2\"; fi\n";

}  // namespace kelmora::platform
