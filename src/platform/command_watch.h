#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "platform/process.h"

// The bounds of one program run as the runners use them: both implementations
// ask `stop_reason` between short waits.
namespace kelmora::platform {

class CommandWatch {
 public:
  // How long a runner waits for output or exit before asking again.
  static constexpr std::chrono::milliseconds kInterval{20};

  explicit CommandWatch(const CommandBounds& bounds);
  // False when neither bound is set: the runner may wait without limit.
  bool bounded() const { return bounded_; }
  // Why the program must stop now, if it must.
  std::optional<std::string> stop_reason() const;

 private:
  const CommandBounds& bounds_;
  bool bounded_;
  std::chrono::steady_clock::time_point deadline_;
};

}  // namespace kelmora::platform
