#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/result.h"
#include "transfer/zip/archive_input.h"

namespace kelmora::zip {

// The compressed bytes of one entry, read from the archive through a fixed
// buffer as a decoder asks for them.
class CompressedInput {
 public:
  CompressedInput(ArchiveInput& archive, std::uint64_t offset, std::uint64_t length, std::size_t buffer_size);

  // The unread bytes at hand, reading more when none are left; empty once
  // every compressed byte of the entry has been consumed.
  Result<std::span<const std::uint8_t>> available();
  void consume(std::size_t count) { pos_ += count; }
  // Every compressed byte has been handed out and consumed.
  bool exhausted() const { return pos_ == end_ && remaining_ == 0; }

 private:
  ArchiveInput* archive_;
  std::uint64_t next_offset_;
  std::uint64_t remaining_;
  std::vector<std::uint8_t> buffer_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
};

// Turns an entry's compressed bytes into its data, one buffer at a time.
class Decoder {
 public:
  virtual ~Decoder() = default;
  // Bytes written to `out` (never 0 while data remains; 0 once the stream has
  // ended). A stream that stops early is an error.
  virtual Result<std::size_t> decode(CompressedInput& in, std::span<std::uint8_t> out) = 0;
};

}  // namespace kelmora::zip
