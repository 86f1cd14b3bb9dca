#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace kelmora {

// Payload of the "client-update-progress" event.
struct UpdateProgress {
  std::string phase;  // "checking", "downloading", "installing", "ready"
  std::uint8_t percent = 0;
  std::string message;
};

// The application handle the update bodies report through. The GUI's sink
// posts the event to the UI thread; the CLI's prints. It must not block.
using ProgressSink = std::function<void(const UpdateProgress&)>;

// Sends one event; copies the texts, never waits, never fails its caller.
void emit_progress(const ProgressSink& sink, std::string_view phase, std::uint8_t percent,
                   std::string_view message) noexcept;

}  // namespace kelmora
