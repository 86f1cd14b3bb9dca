/*
 * Holds a directory open and resolves relative paths against its descriptor, so lookups keep
 * reaching the same directory after it is renamed. A handle starts from a path or descends from
 * another handle, and each owns its own descriptor, with -1 marking a moved-from one. The stored
 * folder path is a record of the name and takes no part in lookups.
 */
#include "platform/folder_handle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "platform/os_error.h"

namespace kelmora::platform {

FolderHandle::FolderHandle(FolderHandle&& other) noexcept
    : folder_(std::move(other.folder_)), handle_(std::exchange(other.handle_, -1)) {}

FolderHandle& FolderHandle::operator=(FolderHandle&& other) noexcept {
  if (this != &other) {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
    folder_ = std::move(other.folder_);
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

FolderHandle::~FolderHandle() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

Result<FolderHandle> FolderHandle::open(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(last_os_error_text());
  FolderHandle handle;
  handle.folder_ = folder;
  handle.handle_ = fd;
  return handle;
}

Result<FolderHandle> FolderHandle::open_folder(const fs::path& relative) const {
  const int fd = ::openat(static_cast<int>(handle_), relative.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(last_os_error_text());
  FolderHandle handle;
  handle.folder_ = folder_ / relative;
  handle.handle_ = fd;
  return handle;
}

Result<FileStatus> FolderHandle::link_status(const fs::path& relative) const {
  struct stat st {};
  if (::fstatat(static_cast<int>(handle_), relative.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return fail(last_os_error_text());
  // Other file types keep the default kind, and executable is not filled in here.
  FileStatus status;
  if (S_ISREG(st.st_mode)) status.kind = FileKind::Regular;
  else if (S_ISDIR(st.st_mode)) status.kind = FileKind::Directory;
  else if (S_ISLNK(st.st_mode)) status.kind = FileKind::Symlink;
  status.size = static_cast<std::uint64_t>(st.st_size);
  return status;
}

Result<File> FolderHandle::open_read(const fs::path& relative) const {
  // O_NOFOLLOW guards only the last component; links in earlier ones are still followed.
  // O_NONBLOCK keeps a FIFO without a writer from stalling the open.
  const int fd = ::openat(static_cast<int>(handle_), relative.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return fail(last_os_error_text());
  return File(fd);
}

}  // namespace kelmora::platform
