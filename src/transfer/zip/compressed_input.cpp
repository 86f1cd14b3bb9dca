/*
 * Hands out one entry's compressed bytes from a buffer that available() refills only when
 * consume() has used it up.
 */
#include "transfer/zip/compressed_input.h"

#include <algorithm>

namespace kelmora::zip {

// Caps the buffer at the entry's length, or at one byte for an empty entry.
CompressedInput::CompressedInput(ArchiveInput& archive, std::uint64_t offset, std::uint64_t length,
                                 std::size_t buffer_size)
    : archive_(&archive),
      next_offset_(offset),
      remaining_(length),
      buffer_(static_cast<std::size_t>(std::min<std::uint64_t>(buffer_size, std::max<std::uint64_t>(length, 1)))) {}

Result<std::span<const std::uint8_t>> CompressedInput::available() {
  if (pos_ == end_ && remaining_ > 0) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer_.size(), remaining_));
    auto n = archive_->read_at(next_offset_, std::span(buffer_.data(), want));
    if (!n) return Failure(std::move(n.error()));
    // Bytes are still owed here, so a read of 0 means the archive ends too early.
    if (*n == 0) return fail("unexpected end of archive");
    next_offset_ += *n;
    remaining_ -= *n;
    pos_ = 0;
    end_ = *n;
  }
  return std::span<const std::uint8_t>(buffer_.data() + pos_, end_ - pos_);
}

}  // namespace kelmora::zip
