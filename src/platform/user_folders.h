#pragma once

#include <filesystem>
#include <string_view>

#include "core/result.h"

namespace kelmora::platform {

// The per-user data folder the launcher's folder lives in: %LOCALAPPDATA% on
// Windows, $XDG_DATA_HOME or else $HOME/.local/share on Linux. Fails with
// "<variables> not available for client install path".
Result<std::filesystem::path> user_data_base_dir();

// "otclient.exe" on Windows, "otclient" elsewhere.
std::string_view default_client_executable_name();

}  // namespace kelmora::platform
