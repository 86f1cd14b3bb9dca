/*
 * Reads archive bytes at given offsets, from an open file or from memory the caller holds, so zip
 * code can work on either. Input that ends early gives a short count, not an error.
 */
#include "transfer/zip/archive_input.h"

#include <algorithm>
#include <cstring>

namespace kelmora::zip {

// The size is taken once here; size() does not follow later growth.
Result<FileArchiveInput> FileArchiveInput::from(platform::File file) {
  auto size = file.size();
  if (!size) return Failure(std::move(size.error()));
  return FileArchiveInput(std::move(file), *size);
}

Result<std::size_t> FileArchiveInput::read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) {
  return read_fully_at(file_, offset, buffer);
}

Result<std::size_t> read_fully_at(platform::File& file, std::uint64_t offset, std::span<std::uint8_t> buffer) {
  std::size_t done = 0;
  while (done < buffer.size()) {
    auto n = file.read_at(offset + done, buffer.data() + done, buffer.size() - done);
    if (!n) return Failure(std::move(n.error()));
    // End of file: 100 bytes asked for at offset 960 of 1000 return 40.
    if (*n == 0) break;
    done += *n;
  }
  return done;
}

Result<std::size_t> MemoryArchiveInput::read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) {
  // An empty buffer may have no storage: memcpy must not see its null.
  if (offset >= bytes_.size() || buffer.empty()) return std::size_t{0};
  // The offset is below the size here, so the subtraction cannot wrap.
  const auto n = std::min<std::uint64_t>(buffer.size(), bytes_.size() - offset);
  std::memcpy(buffer.data(), bytes_.data() + offset, static_cast<std::size_t>(n));
  return static_cast<std::size_t>(n);
}

}  // namespace kelmora::zip
