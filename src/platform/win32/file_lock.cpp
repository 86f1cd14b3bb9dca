#include "platform/file_lock.h"

#include <utility>

#include "platform/os_error.h"
#include "platform/win32/own_file.h"
#include "platform/win32/win32.h"

namespace kelmora::platform {

void FileLock::release() {
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(std::exchange(handle_, -1)));
}

Result<std::optional<FileLock>> FileLock::try_acquire(const std::filesystem::path& path) {
  // Opened without sharing: every other open fails until this handle closes.
  auto opened = open_own_handle(path, GENERIC_READ | GENERIC_WRITE, 0, OPEN_ALWAYS);
  if (!opened) {
    const DWORD code = GetLastError();
    if (code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION) return std::optional<FileLock>{};
    return Failure(std::move(opened.error()));
  }
  HANDLE handle = *opened;
  return std::optional<FileLock>{FileLock(reinterpret_cast<std::intptr_t>(handle))};
}

}  // namespace kelmora::platform
