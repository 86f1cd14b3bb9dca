/*
 * Creates one folder, and fails if the path already exists or its parent is missing.
 */
#include "platform/new_directory.h"

#include "platform/os_error.h"
#include "platform/win32/win32.h"

namespace kelmora::platform {

Result<void> create_new_directory(const std::filesystem::path& path) {
  if (!CreateDirectoryW(path.c_str(), nullptr)) return fail(last_os_error_text());
  return {};
}

}  // namespace kelmora::platform
