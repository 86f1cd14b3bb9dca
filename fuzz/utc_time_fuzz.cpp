// libFuzzer target: the expiry date of a signed release. Text that reads as
// a date is written back exactly; any second up to the year 9999 reads back.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "core/utc_time.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kelmora;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto seconds = unix_seconds_from_utc_text(text))
    fuzz::require(utc_time_text(*seconds) == text, "date does not write back as read");

  std::uint64_t seconds = 0;
  if (size > 0) std::memcpy(&seconds, data, size < sizeof seconds ? size : sizeof seconds);
  seconds %= 253402300800ull;  // up to 9999-12-31T23:59:59Z
  const auto back = unix_seconds_from_utc_text(utc_time_text(seconds));
  fuzz::require(back && *back == seconds, "written date does not read back");
  return 0;
}
