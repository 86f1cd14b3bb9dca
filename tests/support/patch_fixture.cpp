/*
 * Builds a fixed pair of old and new texts and the patch between them, the same on each run.
 */
#include "support/patch_fixture.h"

#include <cstdint>

#include "core/hex_text.h"

namespace kelmora::test {

std::string patch_fixture_old() {
  std::string out(262144, '\0');
  std::uint64_t x = 1;
  for (auto& c : out) {
    x = x * 6364136223846793005ull + 1442695040888963407ull;
    // The top byte is taken because the low bits of such a generator repeat after short periods.
    c = static_cast<char>(x >> 56);
  }
  return out;
}

std::string patch_fixture_new() {
  std::string out = patch_fixture_old();
  out[100000] = static_cast<char>(out[100000] ^ 0xff);
  return out + "tail";
}

std::string patch_fixture_patch() {
  const auto bytes = *bytes_from_hex(
      "28b52ffda4040004007c0000085f02005c39d8a5d37000801c01014c000008310100fcff3910022100007461696cf9c4a9be");
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace kelmora::test
