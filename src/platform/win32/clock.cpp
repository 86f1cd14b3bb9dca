#include "platform/clock.h"

#include "platform/win32/win32.h"

namespace kelmora::platform {

std::optional<std::uint64_t> unix_seconds_now() {
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  // 100 ns ticks since 1601-01-01; 1970 is 11,644,473,600 s later.
  const std::uint64_t ticks = (std::uint64_t{now.dwHighDateTime} << 32) | now.dwLowDateTime;
  constexpr std::uint64_t kUnixEpochTicks = 116444736000000000ULL;
  if (ticks < kUnixEpochTicks) return std::nullopt;
  return (ticks - kUnixEpochTicks) / 10000000ULL;
}

}  // namespace kelmora::platform
