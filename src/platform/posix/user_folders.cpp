#include "platform/user_folders.h"

#include "platform/environment_variables.h"

namespace kelmora::platform {

Result<std::filesystem::path> user_data_base_dir() {
  if (auto xdg = environment_variable("XDG_DATA_HOME"); xdg && !xdg->empty()) return std::filesystem::path(*xdg);
  if (auto home = environment_variable("HOME"); home && !home->empty())
    return std::filesystem::path(*home) / ".local" / "share";
  return fail("XDG_DATA_HOME or HOME not available for client install path");
}

std::string_view default_client_executable_name() { return "otclient"; }

}  // namespace kelmora::platform
