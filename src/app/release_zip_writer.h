#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace kelmora {

// Writes a ZIP archive of Deflate entries, streamed, with fixed timestamps
// so the same input gives the same bytes. No ZIP64: entries and the archive
// stay below 4 GiB, at most 65,535 entries.
class ReleaseZipWriter {
 public:
  static Result<ReleaseZipWriter> create(const std::filesystem::path& path);

  // Adds `source` under the archive name `name` ("/" between folders); an
  // executable one carries the Unix mode 0755 for unpackers that keep modes.
  Result<void> add_file(std::string_view name, const std::filesystem::path& source, bool executable = false);
  // Writes the central directory and closes the archive.
  Result<void> finish();

 private:
  struct Entry {
    std::string name;
    std::uint32_t crc = 0;
    std::uint32_t compressed = 0;
    std::uint32_t size = 0;
    std::uint32_t offset = 0;
    bool executable = false;
  };
  std::ofstream out_;
  std::vector<Entry> entries_;
  std::filesystem::path path_;
};

}  // namespace kelmora
