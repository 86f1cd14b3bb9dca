#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace kelmora {

// A transfer's speed as the player should read it: an exponential moving
// average over the last few seconds, weighted by time so that it does not
// depend on how often bytes are reported. A transfer with no byte for
// kStalledAfter reads 0, and the time left is told only once it means
// something.
class TransferSpeed {
 public:
  using Clock = std::chrono::steady_clock;

  // How far back the average looks (its time constant). Long enough that a
  // server sending a second or two of bytes at once (nginx's rate limit
  // does) reads near its rate, not a third above it.
  static constexpr std::chrono::milliseconds kTimeConstant{5000};
  // Before this the average over the time so far stands in for it, and
  // under one second the bytes count as spread over one whole second, so a
  // first chunk cannot show an absurd figure.
  static constexpr std::chrono::seconds kWarmUp{3};
  static constexpr std::chrono::seconds kStalledAfter{5};
  // A time left beyond this tells the player nothing.
  static constexpr std::uint64_t kMaxSecondsLeft = 99 * 3600;

  explicit TransferSpeed(Clock::time_point start) : start_(start), last_(start), last_byte_(start) {}

  // `bytes` more arrived by `now` (never before the last call).
  void add(std::uint64_t bytes, Clock::time_point now);

  // Bytes a second, rounded down; 0 when stalled.
  std::uint64_t bytes_per_second(Clock::time_point now) const;

  // Whole seconds until `total`, rounded up; none in the first seconds,
  // without a total, with nothing left, when stalled or beyond the cap.
  std::optional<std::uint64_t> seconds_left(std::uint64_t done, std::optional<std::uint64_t> total,
                                            Clock::time_point now) const;

 private:
  double smoothed(Clock::time_point now) const;

  Clock::time_point start_;
  Clock::time_point last_;       // when `average_` was last brought up to date
  Clock::time_point last_byte_;  // when the last byte came
  double average_ = 0;           // bytes/s, before the start-up correction
  std::uint64_t pending_ = 0;    // bytes reported at the instant of `last_`
};

// The player's reading of the figures, as the page shows them: "850 KB/s",
// "2,4 MB/s" (decimal comma; 1 KB = 1024 bytes), and "~ 40 s", "~ 3 min",
// "~ 2 h".
std::string speed_text(std::uint64_t bytes_per_second);
std::string time_left_text(std::uint64_t seconds);

}  // namespace kelmora
