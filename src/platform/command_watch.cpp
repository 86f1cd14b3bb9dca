/*
 * Tells a runner when a program must stop, because its time is up or the caller's check gives a
 * reason.
 */
#include "platform/command_watch.h"

namespace kelmora::platform {

std::string command_timeout_text(std::chrono::seconds limit) {
  return "Command timed out after " + std::to_string(limit.count()) + " s";
}

// The bounds are held by reference and must outlive the watch. The time limit starts counting
// here.
CommandWatch::CommandWatch(const CommandBounds& bounds)
    : bounds_(bounds),
      bounded_(bounds.time_limit.count() > 0 || static_cast<bool>(bounds.check)),
      deadline_(std::chrono::steady_clock::now() + bounds.time_limit) {}

std::optional<std::string> CommandWatch::stop_reason() const {
  // Tested before the check, so the timeout text wins when both apply.
  if (bounds_.time_limit.count() > 0 && std::chrono::steady_clock::now() >= deadline_)
    return command_timeout_text(bounds_.time_limit);
  if (bounds_.check) return bounds_.check();
  return std::nullopt;
}

}  // namespace kelmora::platform
