#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/result.h"
#include "transfer/zip/archive_input.h"
#include "transfer/zip/compressed_input.h"

namespace kelmora::zip {

// One entry as the central directory describes it.
struct ZipEntry {
  std::string name;  // UTF-8 (CP437 names converted); may hold a NUL
  std::uint16_t version_made_by = 0;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t crc32 = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t uncompressed_size = 0;
  std::uint64_t local_header_offset = 0;
  std::uint32_t external_attributes = 0;

  bool is_directory() const;
  bool is_encrypted() const { return (flags & 0x0001u) != 0; }
  // A Unix symbolic link; its data is the link's target text.
  bool is_symlink() const;
};

// The decompressed bytes of one entry. Its size and CRC-32 are checked
// against the central directory: a mismatch, a truncated stream or more data
// than declared is an error, never a quietly wrong result.
class ZipEntryReader {
 public:
  // Bytes written to `out`; 0 once the whole entry has been read and checked.
  Result<std::size_t> read(std::span<std::uint8_t> out);

 private:
  friend class ZipArchive;
  ZipEntryReader(const ZipEntry& entry, CompressedInput input, std::unique_ptr<Decoder> decoder);

  std::uint32_t expected_crc_;
  std::uint64_t expected_size_;
  CompressedInput input_;
  std::unique_ptr<Decoder> decoder_;
  std::uint64_t produced_ = 0;
  std::uint32_t crc_ = 0;
  bool finished_ = false;
};

class ZipArchive {
 public:
  // Reads the central directory (ZIP64 included).
  static Result<ZipArchive> open(std::unique_ptr<ArchiveInput> input);

  const std::vector<ZipEntry>& entries() const { return entries_; }

  // Checks the local header and prepares the entry's decoder; encrypted
  // entries and unknown methods fail here. The reader borrows the archive.
  Result<ZipEntryReader> open_entry(std::size_t index);

  // Compressed bytes are read through a buffer of at most this size.
  static constexpr std::size_t kInputBufferSize = 256 * 1024;

 private:
  ZipArchive(std::unique_ptr<ArchiveInput> input, std::vector<ZipEntry> entries, std::uint64_t shift)
      : input_(std::move(input)), entries_(std::move(entries)), shift_(shift) {}

  std::unique_ptr<ArchiveInput> input_;
  std::vector<ZipEntry> entries_;
  std::uint64_t shift_;  // bytes in front of the archive (self-extracting stubs)
};

}  // namespace kelmora::zip
