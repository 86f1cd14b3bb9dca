#include "platform/folder_handle.h"

#include <utility>

namespace kelmora::platform {

// Windows has no lookup relative to an open folder in its documented API:
// the folder is only remembered, and each lookup takes the whole path.
FolderHandle::FolderHandle(FolderHandle&& other) noexcept
    : folder_(std::move(other.folder_)), handle_(std::exchange(other.handle_, -1)) {}

FolderHandle& FolderHandle::operator=(FolderHandle&& other) noexcept {
  folder_ = std::move(other.folder_);
  handle_ = std::exchange(other.handle_, -1);
  return *this;
}

FolderHandle::~FolderHandle() = default;

Result<FolderHandle> FolderHandle::open(const fs::path& folder) {
  auto status = platform::link_status(folder);
  if (!status) return Failure(std::move(status.error()));
  FolderHandle handle;
  handle.folder_ = folder;
  handle.handle_ = 0;
  return handle;
}

Result<FolderHandle> FolderHandle::open_folder(const fs::path& relative) const { return open(folder_ / relative); }

Result<FileStatus> FolderHandle::link_status(const fs::path& relative) const {
  return platform::link_status(folder_ / relative);
}

Result<File> FolderHandle::open_read(const fs::path& relative) const { return File::open_read(folder_ / relative); }

}  // namespace kelmora::platform
