#pragma once

#include <cstdint>
#include <memory>

#include "core/result.h"
#include "transfer/zip/compressed_input.h"

namespace kelmora::zip {

enum Method : std::uint16_t {
  kStored = 0,
  kDeflate = 8,
  kDeflate64 = 9,
  kBzip2 = 12,
  kLzma = 14,
  kZstandard = 93,
  kXz = 95,
};

struct DecoderParams {
  std::uint16_t method = kStored;
  std::uint16_t flags = 0;
  std::uint64_t uncompressed_size = 0;
};

// The decoder of an entry's method; "unsupported compression method N" for
// any other.
Result<std::unique_ptr<Decoder>> make_decoder(const DecoderParams& params);

}  // namespace kelmora::zip
