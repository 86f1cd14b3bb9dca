#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace kelmora::platform {

struct DetachedLaunch {
  // A path, or a bare name looked up in PATH.
  std::filesystem::path program;
  // The arguments after the program itself.
  std::vector<std::string> args;
  // The launcher's current folder is inherited when absent.
  std::optional<std::filesystem::path> working_dir;
  // CREATE_NO_WINDOW on Windows; nothing elsewhere.
  bool hide_console = false;
};

// Starts a program that outlives the launcher and is never waited for:
// standard streams on the null device, its own session, the launcher's
// environment, no handle or child entry kept behind. Answers the new
// process's id; a failure is an OS error text.
Result<std::uint64_t> spawn_detached(const DetachedLaunch& launch);

}  // namespace kelmora::platform
