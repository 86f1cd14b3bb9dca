/*
 * Reads the system's real-time clock in whole seconds, dropping the nanoseconds.
 */
#include "platform/clock.h"

#include <ctime>

namespace kelmora::platform {

std::optional<std::uint64_t> unix_seconds_now() {
  timespec now{};
  // A time before 1970 is negative and would become a huge number in the unsigned cast.
  if (clock_gettime(CLOCK_REALTIME, &now) != 0 || now.tv_sec < 0) return std::nullopt;
  return static_cast<std::uint64_t>(now.tv_sec);
}

}  // namespace kelmora::platform
