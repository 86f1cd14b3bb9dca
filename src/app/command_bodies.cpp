#include "app/command_bodies.h"

#include "actions/client_actions.h"
#include "client_update/update_client.h"
#include "selfupdate/update_launcher.h"

namespace kelmora {

CommandBodies default_command_bodies() {
  CommandBodies bodies;
  bodies.get_launcher_config = []() -> Result<ActiveEnvironment> {
    auto loaded = load_launcher_config();
    if (!loaded) return Failure(std::move(loaded.error()));
    return std::move(loaded->environment);
  };
  bodies.launch_client = [] { return launch_client(); };
  bodies.open_site = [] { return open_site(); };
  bodies.update_client = [](const ProgressSink& progress) { return update_client(progress); };
  bodies.update_launcher = [](const ProgressSink& progress) { return update_launcher(progress); };
  return bodies;
}

}  // namespace kelmora
