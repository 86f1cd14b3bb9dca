#pragma once

#include <cstddef>
#include <string>

#include "support/zip_writer.h"

namespace kelmora::test {

// Data that exercises a codec: text, long runs, repeats far back and
// incompressible stretches, larger than one read buffer.
inline std::string mixed_sample(std::size_t lines = 12000) {
  std::string out;
  for (std::size_t i = 0; i < lines; ++i) {
    out += "line " + std::to_string(i * 7919 % 100003) + " of the sample\n";
    if (i % 5000 == 0) out += std::string(70000, '\0');
    if (i % 9000 == 0) out += noise(20000, static_cast<std::uint32_t>(i + 1));
  }
  return out;
}

}  // namespace kelmora::test
