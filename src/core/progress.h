#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kelmora {

// What a transfer's events add while bytes move: its counts, its smoothed
// speed and, once meaningful, the time left.
struct TransferFigures {
  std::uint64_t done = 0;
  std::optional<std::uint64_t> total;
  std::uint64_t per_second = 0;
  std::optional<std::uint64_t> seconds_left;
};

// Payload of the "client-update-progress" event.
struct UpdateProgress {
  std::string phase;  // "checking", "downloading", "installing", "ready"
  std::uint8_t percent = 0;
  std::string message;
  std::optional<TransferFigures> transfer;  // only while bytes move
};

// The application handle the update bodies report through. The GUI's sink
// posts the event to the UI thread; the CLI's prints. It must not block.
using ProgressSink = std::function<void(const UpdateProgress&)>;

// Sends one event; copies the texts, never waits, never fails its caller.
void emit_progress(const ProgressSink& sink, std::string_view phase, std::uint8_t percent,
                   std::string_view message) noexcept;
void emit_progress(const ProgressSink& sink, std::string_view phase, std::uint8_t percent, std::string_view message,
                   const TransferFigures& transfer) noexcept;

}  // namespace kelmora
