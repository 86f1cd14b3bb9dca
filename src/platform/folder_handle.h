#pragma once

#include <cstdint>
#include <filesystem>

#include "core/result.h"
#include "platform/filesystem.h"

namespace kelmora::platform {

// A folder held open, so that many files below it are looked up from it
// instead of walking the whole path from the root each time.
class FolderHandle {
 public:
  FolderHandle() = default;
  FolderHandle(FolderHandle&& other) noexcept;
  FolderHandle& operator=(FolderHandle&& other) noexcept;
  FolderHandle(const FolderHandle&) = delete;
  FolderHandle& operator=(const FolderHandle&) = delete;
  ~FolderHandle();

  static Result<FolderHandle> open(const fs::path& folder);
  // A folder below this one (`relative`), held open as well.
  Result<FolderHandle> open_folder(const fs::path& relative) const;
  // Metadata of what `relative` (a path below the folder) names, a link
  // itself and not what it points to.
  Result<FileStatus> link_status(const fs::path& relative) const;
  // A file below the folder opened to read, never through a link in its
  // own place, and without waiting for a writer when it is a FIFO.
  Result<File> open_read(const fs::path& relative) const;

 private:
  fs::path folder_;
  std::intptr_t handle_ = -1;
};

}  // namespace kelmora::platform
