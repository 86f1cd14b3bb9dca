#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/result.h"
#include "transfer/zip/archive_input.h"
#include "transfer/zip/central_directory.h"
#include "transfer/zip/compressed_input.h"

namespace kelmora::zip {

// The decompressed bytes of one entry. Its size and CRC-32 are checked
// against the central directory: a mismatch, a truncated stream or more data
// than declared is an error, never a quietly wrong result.
class ZipEntryReader {
 public:
  // Checks the entry's local header (at its stated offset moved by `shift`)
  // and prepares its decoder; encrypted entries and unknown methods fail
  // here. The reader borrows `input`.
  static Result<ZipEntryReader> open(ArchiveInput& input, const ZipEntry& entry, std::uint64_t shift);
  // The same for an entry whose local header has been read already and whose
  // data starts at `data_pos`.
  static Result<ZipEntryReader> open_data(ArchiveInput& input, const ZipEntry& entry, std::uint64_t data_pos);

  // Bytes written to `out`; 0 once the whole entry has been read and checked.
  Result<std::size_t> read(std::span<std::uint8_t> out);

  // Compressed bytes are read through a buffer of at most this size.
  static constexpr std::size_t kInputBufferSize = 256 * 1024;

 private:
  ZipEntryReader(const ZipEntry& entry, CompressedInput input, std::unique_ptr<Decoder> decoder);

  std::uint32_t expected_crc_;
  std::uint64_t expected_size_;
  CompressedInput input_;
  std::unique_ptr<Decoder> decoder_;
  std::uint64_t produced_ = 0;
  std::uint32_t crc_ = 0;
  bool finished_ = false;
};

// An archive with its whole central directory in memory (tests, fuzzing);
// extraction walks the directory with CentralDirectoryReader instead.
class ZipArchive {
 public:
  // Reads the central directory (ZIP64 included).
  static Result<ZipArchive> open(std::unique_ptr<ArchiveInput> input);

  const std::vector<ZipEntry>& entries() const { return entries_; }

  // ZipEntryReader::open of entry `index`. The reader borrows the archive.
  Result<ZipEntryReader> open_entry(std::size_t index);

  static constexpr std::size_t kInputBufferSize = ZipEntryReader::kInputBufferSize;

 private:
  ZipArchive(std::unique_ptr<ArchiveInput> input, std::vector<ZipEntry> entries, std::uint64_t shift)
      : input_(std::move(input)), entries_(std::move(entries)), shift_(shift) {}

  std::unique_ptr<ArchiveInput> input_;
  std::vector<ZipEntry> entries_;
  std::uint64_t shift_;  // bytes in front of the archive (self-extracting stubs)
};

}  // namespace kelmora::zip
