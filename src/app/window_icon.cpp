#include <cstdint>

#include "app/application_description.h"

// resources/window_icon_32.rgba, linked in by the build.
extern "C" const std::uint8_t kelmora_window_icon_rgba[];
extern "C" const std::uint64_t kelmora_window_icon_rgba_size;

namespace kelmora {

WindowIcon launcher_window_icon() {
  return {32, 32, std::span<const std::uint8_t>(kelmora_window_icon_rgba, kelmora_window_icon_rgba_size)};
}

}  // namespace kelmora
