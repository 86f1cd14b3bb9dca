#pragma once

#include <string>

namespace kelmora {

// Answer of update_launcher.
struct LauncherUpdateResult {
  bool changed = false;
  std::string current_version;
  std::string latest_version;
  std::string message;
};

}  // namespace kelmora
