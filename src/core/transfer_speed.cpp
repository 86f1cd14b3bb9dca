#include "core/transfer_speed.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace kelmora {
namespace {

double seconds_between(TransferSpeed::Clock::time_point from, TransferSpeed::Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

constexpr double kTau = std::chrono::duration<double>(TransferSpeed::kTimeConstant).count();

}  // namespace

void TransferSpeed::add(std::uint64_t bytes, Clock::time_point now) {
  if (bytes == 0) return;
  last_byte_ = std::max(last_byte_, now);
  const double dt = seconds_between(last_, now);
  if (dt <= 0) {
    // Several reports at one instant: they join the next interval.
    pending_ += bytes;
    return;
  }
  // The bytes count as spread evenly over the interval since the last
  // report; the exact average of such a piecewise rate, however short the
  // interval (expm1 keeps precision where dt is tiny).
  const double decay = std::exp(-dt / kTau);
  const double weight = -std::expm1(-dt / kTau) / dt;
  average_ = average_ * decay + static_cast<double>(bytes + pending_) * weight;
  pending_ = 0;
  last_ = now;
}

double TransferSpeed::smoothed(Clock::time_point now) const {
  if (seconds_between(last_byte_, now) >= std::chrono::duration<double>(kStalledAfter).count()) return 0;
  // No byte since the last report: the average decays towards 0.
  const double idle = std::max(0.0, seconds_between(last_, now));
  const double value = average_ * std::exp(-idle / kTau);
  // An average that began at 0 undercounts its first seconds by exactly
  // this factor.
  const double elapsed = std::max(1.0, seconds_between(start_, now));
  return value / -std::expm1(-elapsed / kTau);
}

std::uint64_t TransferSpeed::bytes_per_second(Clock::time_point now) const {
  return static_cast<std::uint64_t>(std::floor(smoothed(now)));
}

std::optional<std::uint64_t> TransferSpeed::seconds_left(std::uint64_t done, std::optional<std::uint64_t> total,
                                                         Clock::time_point now) const {
  if (!total || done >= *total || now - start_ < kWarmUp) return std::nullopt;
  const double speed = smoothed(now);
  if (speed < 1) return std::nullopt;
  const double left = std::ceil(static_cast<double>(*total - done) / speed);
  if (left > static_cast<double>(kMaxSecondsLeft)) return std::nullopt;
  return static_cast<std::uint64_t>(left);
}

std::string speed_text(std::uint64_t bytes_per_second) {
  const double bytes = static_cast<double>(bytes_per_second);
  const double kilobytes = std::round(bytes / 1024);
  if (kilobytes < 1000) return std::to_string(static_cast<std::uint64_t>(kilobytes)) + " KB/s";
  const double megabytes = bytes / (1024 * 1024);
  char figure[32];
  if (megabytes < 100) {
    std::snprintf(figure, sizeof figure, "%.1f", megabytes);
    for (char* c = figure; *c != '\0'; ++c)
      if (*c == '.') *c = ',';
  } else {
    std::snprintf(figure, sizeof figure, "%.0f", megabytes);
  }
  return std::string(figure) + " MB/s";
}

std::string time_left_text(std::uint64_t seconds) {
  if (seconds < 60) return "~ " + std::to_string(std::max<std::uint64_t>(seconds, 1)) + " s";
  if (seconds < 3600) return "~ " + std::to_string((seconds + 59) / 60) + " min";
  return "~ " + std::to_string((seconds + 1800) / 3600) + " h";
}

}  // namespace kelmora
