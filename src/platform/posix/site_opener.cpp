#include "platform/site_opener.h"

#include <string>

#include "platform/detached_process.h"

namespace kelmora::platform {

Result<void> open_with_default_handler(std::string_view url) {
  // An argument vector, not a shell line: nothing in the address is interpreted.
  DetachedLaunch launch;
  launch.program = "xdg-open";
  launch.args.emplace_back(url);
  launch.hide_console = true;
  auto pid = spawn_detached(launch);
  if (!pid) return Failure(std::move(pid.error()));
  return {};
}

}  // namespace kelmora::platform
