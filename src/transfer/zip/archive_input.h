#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "core/result.h"
#include "platform/filesystem.h"

namespace kelmora::zip {

// Random access to the bytes of an archive. Reads are positioned, so entries
// never depend on a shared file position.
class ArchiveInput {
 public:
  virtual ~ArchiveInput() = default;
  // Bytes read at `offset`; fewer than asked only at the end of the input.
  virtual Result<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) = 0;
  // At least `at_least` bytes at `offset` (fewer only at the end of the
  // input), and up to the buffer's size of what can be had without waiting.
  virtual Result<std::size_t> read_some_at(std::uint64_t offset, std::span<std::uint8_t> buffer,
                                           std::size_t at_least) {
    (void)at_least;
    return read_at(offset, buffer);
  }
  virtual std::uint64_t size() const = 0;
};

// Reads at `offset` until `buffer` is full or the file ends; the count read.
Result<std::size_t> read_fully_at(platform::File& file, std::uint64_t offset, std::span<std::uint8_t> buffer);

// An archive on disk, read through the open file it owns.
class FileArchiveInput final : public ArchiveInput {
 public:
  static Result<FileArchiveInput> from(platform::File file);
  Result<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) override;
  std::uint64_t size() const override { return size_; }

 private:
  FileArchiveInput(platform::File file, std::uint64_t size) : file_(std::move(file)), size_(size) {}
  platform::File file_;
  std::uint64_t size_;
};

// An archive held by the caller (tests, fuzzing); the bytes must outlive it.
class MemoryArchiveInput final : public ArchiveInput {
 public:
  explicit MemoryArchiveInput(std::string_view bytes) : bytes_(bytes) {}
  Result<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) override;
  std::uint64_t size() const override { return bytes_.size(); }

 private:
  std::string_view bytes_;
};

}  // namespace kelmora::zip
