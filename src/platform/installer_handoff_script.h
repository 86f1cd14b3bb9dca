#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace kelmora::platform {

// The PowerShell script given to powershell.exe -Command on Windows; the
// paths and the digest are written as single-quoted literals. The installer
// is opened with read sharing only and hashed through that handle, which
// stays open until the installer has started: from the check to the start
// nobody can write, replace or delete the file.
std::string powershell_installer_handoff_script(const std::filesystem::path& installer, const std::string& sha256,
                                                const std::filesystem::path& cleanup_folder);

// The /bin/sh script of the same steps elsewhere; the installer is "$1", the
// folder to remove "$2" and the expected digest "$3" (lowercase). By 900 ms
// the launcher has ended. The digest is taken right before the start; the
// file lies in a folder of this run alone, which nothing else writes. A
// downloaded file carries no execute bit, so the installer gets one before
// it runs.
inline constexpr std::string_view kPosixInstallerHandoffScript =
    "sleep 0.9\n"
    "actual=$(sha256sum < \"$1\" 2>/dev/null) || actual=\n"
    "if [ ${#3} -ne 64 ] || [ \"${actual%% *}\" != \"$3\" ]; then rm -rf -- \"$2\"; exit 1; fi\n"
    "chmod u+x -- \"$1\" 2>/dev/null\n"
    "\"$1\" /S\n"
    "sleep 2\n"
    "if [ -d \"$2\" ]; then rm -rf -- \"$2\"; fi\n";

}  // namespace kelmora::platform
