#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace kelmora {

// KELMORA_CLIENT_DIR as given, else the user data folder + KelmoraLauncher/client.
Result<std::filesystem::path> client_install_dir();

// The parent of the client install folder; holds the log and the update folders.
Result<std::filesystem::path> launcher_data_dir();

// Last component of the configured executable, else the platform default.
std::string client_executable_name(std::string_view configured_executable);

Result<std::filesystem::path> installed_client_executable(std::string_view configured_executable);

// The canonical path of the client to start: KELMORA_CLIENT_EXE, the installed
// client, the configured path (relative to the config folder), in that order.
Result<std::filesystem::path> resolve_client_executable(std::string_view configured_executable,
                                                        const std::optional<std::filesystem::path>& config_file);

}  // namespace kelmora
