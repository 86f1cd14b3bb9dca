#pragma once

#include <functional>

#include "client_update/client_update_result.h"
#include "core/progress.h"
#include "core/result.h"
#include "environment/launcher_config.h"
#include "selfupdate/launcher_update_result.h"

namespace kelmora {

// The work behind the six commands; tests swap single bodies.
struct CommandBodies {
  std::function<Result<ActiveEnvironment>()> get_launcher_config;
  std::function<Result<void>()> launch_client;
  std::function<Result<void>()> open_site;
  std::function<Result<ClientUpdateResult>(const ProgressSink&)> update_client;
  std::function<Result<LauncherUpdateResult>(const ProgressSink&)> update_launcher;
};

CommandBodies default_command_bodies();

}  // namespace kelmora
