#pragma once

#include <cstdint>
#include <string_view>

namespace kelmora::shell {

// What to send for an HTTP Range header over a file of `size` bytes.
struct ByteRangeAnswer {
  enum class Kind { whole, partial, unsatisfiable };
  Kind kind = Kind::whole;
  std::uint64_t first = 0;  // inclusive bounds; meaningful for partial
  std::uint64_t last = 0;
};

// "bytes=FIRST-", "bytes=FIRST-LAST" and "bytes=-SUFFIX"; an empty, malformed
// or multi-range value gets the whole file.
ByteRangeAnswer answer_byte_range(std::string_view header, std::uint64_t size);

}  // namespace kelmora::shell
