#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"

namespace kelmora::platform {

// Runs a program found by the platform's search order, without a console
// window, stdin on the null device, stdout and stderr captured and drained
// together; waits for it with no time limit. Exit code 0 is success; any other
// outcome is one line built from what the program printed.
Result<void> run_hidden_command(std::string_view program, std::span<const std::string> args);

// A path as one program argument: its bytes on POSIX, UTF-8 on Windows.
std::string path_argument(const std::filesystem::path& path);

}  // namespace kelmora::platform
