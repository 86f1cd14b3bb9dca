#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "core/result.h"

namespace kelmora::platform {

// An exclusive lock on a file, held until the object is destroyed. Any other
// holder is refused, in this process or another: a second open of the file
// conflicts even on the same thread. The lock ends with the process, so a
// killed holder never leaves it stuck.
class FileLock {
 public:
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

  // Creates the file when missing. Nothing when another holder has it.
  static Result<std::optional<FileLock>> try_acquire(const std::filesystem::path& path);

 private:
  explicit FileLock(std::intptr_t handle) : handle_(handle) {}
  void release();
  std::intptr_t handle_ = -1;
};

}  // namespace kelmora::platform
