#include "platform/user_folders.h"

#include "platform/environment_variables.h"
#include "platform/path_text.h"

namespace kelmora::platform {

Result<std::filesystem::path> user_data_base_dir() {
  if (auto local = environment_variable("LOCALAPPDATA")) return path_from_utf8(*local);
  return fail("LOCALAPPDATA not available for client install path");
}

std::string_view default_client_executable_name() { return "otclient.exe"; }

}  // namespace kelmora::platform
