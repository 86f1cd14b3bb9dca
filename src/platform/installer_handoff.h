#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace kelmora::platform {

// This system's launcher installer: the NSIS setup on Windows, the
// self-extracting setup script elsewhere.
#ifdef _WIN32
inline constexpr std::string_view kInstallerSuffix = ".exe";
#else
inline constexpr std::string_view kInstallerSuffix = ".run";
#endif

// Starts, detached and without a window, the script that outlives the
// launcher: it waits 900 ms, checks that `installer` still has the SHA-256
// `sha256` (64 hex digits) and, only then, runs it with "/S" and waits for
// it, waits 2 s more, then removes `cleanup_folder` with its content. On a
// mismatch or a missing file it starts nothing and removes the folder at
// once. Answers as soon as the script is started; a failure is an OS error
// text.
Result<void> start_installer_handoff(const std::filesystem::path& installer, const std::string& sha256,
                                     const std::filesystem::path& cleanup_folder);

}  // namespace kelmora::platform
