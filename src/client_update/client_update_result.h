#pragma once

#include <string>

namespace kelmora {

// Answer of update_client.
struct ClientUpdateResult {
  bool changed = false;
  std::string client_version;
  std::string install_dir;
  std::string message;
};

}  // namespace kelmora
