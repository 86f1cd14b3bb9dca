#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace kelmora {

// The slowest any download may go: under this many bytes a second on
// average over a whole window, it ends. A slow home line (50 KB/s, even
// shared by four transfers) stays far above it; a drip never reaches it.
inline constexpr std::uint64_t kRateFloorBytesPerSecond = 1024;

// Holds one transfer's byte count to the floor, window after window from
// its start. A count that goes back (a tool starting its file over) starts
// the window's count there.
class RateFloor {
 public:
  using Clock = std::chrono::steady_clock;

  RateFloor(std::chrono::seconds window, Clock::time_point start)
      : window_(window), window_start_(start) {}

  // False once a whole window has passed with fewer than floor x window
  // bytes received in it.
  bool keeps_up(std::uint64_t bytes, Clock::time_point now);

  std::chrono::seconds window() const { return window_; }

 private:
  std::chrono::seconds window_;
  Clock::time_point window_start_;
  std::uint64_t bytes_at_start_ = 0;
};

// "the server sent less than 1024 bytes/s for 30 s"
std::string rate_floor_text(std::chrono::seconds window);

}  // namespace kelmora
