#include "actions/client_actions.h"
#include "environment/launcher_config.h"
#include "platform/site_opener.h"

namespace kelmora {

Result<void> open_site() {
  auto config = load_launcher_config();
  if (!config) return Failure(std::move(config.error()));
  if (auto opened = platform::open_with_default_handler(config->environment.site_url); !opened)
    return fail("Failed to open site", opened.error());
  return {};
}

}  // namespace kelmora
