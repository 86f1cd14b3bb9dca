#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/os_error.h"
#include "platform/posix/own_file.h"

namespace kelmora::platform {

void FileLock::release() {
  if (handle_ >= 0) ::close(static_cast<int>(std::exchange(handle_, -1)));
}

Result<std::optional<FileLock>> FileLock::try_acquire(const std::filesystem::path& path) {
  auto opened = open_own_file(path, O_RDWR | O_CREAT);
  if (!opened) return Failure(std::move(opened.error()));
  const int fd = *opened;
  // flock belongs to the open file description: a second open in this same
  // process is refused too, unlike fcntl's per-process record locks.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int code = errno;
    ::close(fd);
    if (code == EWOULDBLOCK) return std::optional<FileLock>{};
    return fail(os_error_text(code));
  }
  return std::optional<FileLock>{FileLock(fd)};
}

}  // namespace kelmora::platform
