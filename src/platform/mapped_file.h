#pragma once

#include <cstddef>
#include <filesystem>
#include <span>

#include "core/result.h"

namespace kelmora::platform {

// A file's bytes mapped read-only: the OS pages them in from the file as they
// are touched, so a large file is read by address without the program
// holding a copy of it. An empty file maps to an empty span.
class MappedFile {
 public:
  MappedFile() = default;
  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&& other) noexcept;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile();

  static Result<MappedFile> open_read(const std::filesystem::path& path);

  std::span<const char> bytes() const { return {data_, size_}; }

 private:
  void release() noexcept;
  const char* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace kelmora::platform
