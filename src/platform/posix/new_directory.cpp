#include "platform/new_directory.h"

#include <sys/stat.h>

#include "platform/os_error.h"

namespace kelmora::platform {

Result<void> create_new_directory(const std::filesystem::path& path) {
  if (::mkdir(path.c_str(), 0700) != 0) return fail(last_os_error_text());
  return {};
}

}  // namespace kelmora::platform
