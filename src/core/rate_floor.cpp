/*
 * Checks a running byte count against a minimum rate; each window passed starts the next one at
 * the current time and count.
 */
#include "core/rate_floor.h"

#include "core/text.h"

namespace kelmora {

bool RateFloor::keeps_up(std::uint64_t bytes, Clock::time_point now) {
  // Keeps the unsigned subtraction below from wrapping.
  if (bytes < bytes_at_start_) bytes_at_start_ = bytes;
  if (now - window_start_ < window_) return true;
  // A 30 s window wants 1024 * 30 = 30720 bytes.
  const std::uint64_t wanted = saturating_mul(kRateFloorBytesPerSecond, static_cast<std::uint64_t>(window_.count()));
  if (bytes - bytes_at_start_ < wanted) return false;
  window_start_ = now;
  bytes_at_start_ = bytes;
  return true;
}

std::string rate_floor_text(std::chrono::seconds window) {
  return "the server sent less than " + std::to_string(kRateFloorBytesPerSecond) + " bytes/s for " + std::to_string(window.count()) +
         " s";
}

}  // namespace kelmora
