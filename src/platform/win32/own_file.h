#pragma once

#include <filesystem>

#include "core/result.h"
#include "platform/win32/win32.h"

namespace kelmora::platform {

// A handle for one of the launcher's own files, never opened through a
// reparse point (one in its place is removed; a create then makes a real
// file there) and only when it is a file on disk: anything else is refused.
Result<HANDLE> open_own_handle(const std::filesystem::path& path, DWORD access, DWORD share, DWORD disposition);

}  // namespace kelmora::platform
