#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "transfer/zip/archive_input.h"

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

// Where the central directory lies (ZIP64 included), how many entries it
// declares, and how far bytes in front of the archive (self-extracting
// stubs) shift every offset it states.
struct DirectoryLocation {
  std::uint64_t offset = 0;  // actual position in the input
  std::uint64_t size = 0;
  std::uint64_t entry_count = 0;
  std::uint64_t shift = 0;
};

Result<DirectoryLocation> locate_central_directory(ArchiveInput& input);

// The central directory's entries one at a time through a fixed buffer, so
// memory does not grow with the number of entries.
class CentralDirectoryReader {
 public:
  CentralDirectoryReader(ArchiveInput& input, const DirectoryLocation& where);

  // The next entry; none after the last, once the declared count has been
  // checked against the entries read.
  Result<std::optional<ZipEntry>> next();

 private:
  Result<const std::uint8_t*> take(std::size_t count);

  ArchiveInput* input_;
  std::uint64_t offset_;
  std::uint64_t remaining_;
  std::uint64_t declared_;
  std::uint64_t read_ = 0;
  std::vector<std::uint8_t> buffer_ = std::vector<std::uint8_t>(64 * 1024);
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
};

}  // namespace kelmora::zip
