#include "platform/private_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/os_error.h"

namespace kelmora::platform {

Result<void> create_private_file(const std::filesystem::path& path, std::string_view bytes) {
  // O_EXCL: never an existing file, nor a link planted in its place; the mode
  // holds from creation, so no moment exists where others could read it.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (fd < 0) return fail(os_error_text(errno));
  std::string error;
  if (::fchmod(fd, S_IRUSR | S_IWUSR) != 0) error = os_error_text(errno);
  std::size_t done = 0;
  while (error.empty() && done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error = os_error_text(errno);
    else done += static_cast<std::size_t>(n);
  }
  if (error.empty() && ::fsync(fd) != 0) error = os_error_text(errno);
  if (::close(fd) != 0 && error.empty()) error = os_error_text(errno);
  if (!error.empty()) {
    ::unlink(path.c_str());
    return fail(std::move(error));
  }
  return {};
}

}  // namespace kelmora::platform
