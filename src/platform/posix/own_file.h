#pragma once

#include <filesystem>

#include "core/result.h"

namespace kelmora::platform {

// A descriptor for one of the launcher's own files, opened with `flags`
// (access, O_CREAT, O_TRUNC, O_APPEND) but never through a link (a link in
// its place is removed; with O_CREAT a real file is made there) and only when
// it is a regular file: a FIFO or device is refused at once.
Result<int> open_own_file(const std::filesystem::path& path, int flags);

}  // namespace kelmora::platform
