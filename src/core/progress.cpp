#include "core/progress.h"

namespace kelmora {

void emit_progress(const ProgressSink& sink, std::string_view phase, std::uint8_t percent,
                   std::string_view message) noexcept {
  if (!sink) return;
  try {
    sink(UpdateProgress{std::string(phase), percent > 100 ? std::uint8_t{100} : percent, std::string(message)});
  } catch (...) {
    // An event that cannot be delivered is dropped.
  }
}

}  // namespace kelmora
