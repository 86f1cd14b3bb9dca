/*
 * Both emit_progress forms pass through send, which builds an event owning its texts and calls the
 * sink on the caller's thread.
 */
#include "core/progress.h"

namespace kelmora {

namespace {

void send(const ProgressSink& sink, std::string_view phase, std::uint8_t percent, std::string_view message,
          const std::optional<TransferFigures>& transfer) noexcept {
  if (!sink) return;
  // The function is noexcept, so an escaping exception would end the program; the text copies can
  // throw as well as the sink.
  try {
    sink(UpdateProgress{std::string(phase), percent > 100 ? std::uint8_t{100} : percent, std::string(message),
                        transfer});
  } catch (...) {
    // An event that cannot be delivered is dropped.
  }
}

}  // namespace

void emit_progress(const ProgressSink& sink, std::string_view phase, std::uint8_t percent,
                   std::string_view message) noexcept {
  send(sink, phase, percent, message, std::nullopt);
}

void emit_progress(const ProgressSink& sink, std::string_view phase, std::uint8_t percent, std::string_view message,
                   const TransferFigures& transfer) noexcept {
  send(sink, phase, percent, message, transfer);
}

}  // namespace kelmora
